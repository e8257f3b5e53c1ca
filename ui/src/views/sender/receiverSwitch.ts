import { errorText } from '../../bridge';
import { Store, type Core, type Running } from '../../store';
import type { ErrorLine } from './errorLine';

/**
 * This computer's own receiver, switched from the sender view. A switch shows at once; a
 * failure puts it back and says why. The core's events decide after that, and the status
 * asked at start only fills in a receiver that started before the view listened.
 */
export class ReceiverSwitch extends Store<{ on: boolean }> implements Running {
  #active = false;
  #decided = false;

  constructor(
    private readonly core: Core,
    private readonly errors: ErrorLine,
  ) {
    super({ on: false });
  }

  start(): () => void {
    this.#active = true;
    const decide = (on: boolean) => () => {
      this.#decided = true;
      this.update({ on });
    };
    const unlisten = [
      this.core.listen('receiver-started', decide(true)),
      this.core.listen('receiver-stopped', decide(false)),
    ];
    this.core.invoke('get_receiver_status').then(
      (status) => {
        if (this.#active && !this.#decided) this.update({ on: status === true });
      },
      (failure: unknown) => console.error('Failed to get receiver status:', errorText(failure)),
    );
    return () => {
      this.#active = false;
      unlisten.forEach((stop) => stop());
    };
  }

  toggle(): void {
    this.#decided = true;
    const on = !this.state.on;
    this.update({ on });
    this.core.invoke(on ? 'start_receiver' : 'stop_receiver').catch((failure: unknown) => {
      if (!this.#active) return;
      this.update({ on: !on });
      this.errors.report(failure);
    });
  }
}
