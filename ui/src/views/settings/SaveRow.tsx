import { useTexts } from '../../texts';
import { SETTINGS_TEXTS } from '../../texts/settings';

/** The outcome of the last save, as the view records it. */
export interface SaveOutcome {
  /** Counts the saves started; each success shows its status anew, which then fades out (settings.css). */
  attempt: number;
  saved: boolean;
  /** The core's failure text; empty when the last save has not failed. */
  error: string;
}

export interface SaveRowProps {
  outcome: SaveOutcome;
  onSave(): void;
}

/** The button that saves the whole configuration, with the outcome of the last save beside it. */
export function SaveRow({ outcome, onSave }: SaveRowProps) {
  const t = useTexts(SETTINGS_TEXTS);
  return (
    <div class="save-row">
      <button type="button" class="btn-primary" onClick={onSave}>
        {t.save}
      </button>
      {outcome.saved && (
        <span class="save-status" role="status" key={outcome.attempt}>
          {t.saved}
        </span>
      )}
      {outcome.error && (
        <span class="save-error" role="alert">
          {outcome.error}
        </span>
      )}
    </div>
  );
}
