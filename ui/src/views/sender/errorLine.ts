import { errorText } from '../../bridge';
import { Store } from '../../store';
import type { SenderTexts } from '../../texts/sender';

/** A failure's text from the core, or a notice of the view's own in the language shown. */
export type ErrorMessage = string | ((texts: SenderTexts) => string);

/** The sender view's one error line: the last failure of any of its actions. */
export class ErrorLine extends Store<{ message: ErrorMessage }> {
  constructor() {
    super({ message: '' });
  }

  report(failure: unknown): void {
    this.update({ message: errorText(failure) });
  }

  show(message: ErrorMessage): void {
    this.update({ message });
  }

  clear(): void {
    this.update({ message: '' });
  }

  text(texts: SenderTexts): string {
    const { message } = this.state;
    return typeof message === 'function' ? message(texts) : message;
  }
}
