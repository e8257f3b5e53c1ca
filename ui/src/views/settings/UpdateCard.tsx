import { useTexts } from '../../texts';
import { SETTINGS_TEXTS } from '../../texts/settings';
import type { Updater } from './useUpdate';

/** Checking for a newer version, and installing it. */
export function UpdateCard({ updater }: { updater: Updater }) {
  const t = useTexts(SETTINGS_TEXTS);
  const { checking, installing, message, available, newVersion, notes } = updater.state;
  return (
    <section class="update-card">
      <h2 class="update-title">{t.updateTitle}</h2>
      <div class="update-actions">
        <button type="button" class="btn-secondary" disabled={checking || installing} onClick={updater.check}>
          {checking ? t.checking : t.checkUpdate}
        </button>
        {available && (
          <button type="button" class="btn-primary" disabled={installing} onClick={updater.install}>
            {installing ? t.installing : t.install(newVersion)}
          </button>
        )}
      </div>
      {message && <p class="update-message">{message(t)}</p>}
      {available && notes && (
        <div class="update-notes">
          <span class="update-notes-title">{t.releaseNotes}</span>
          <p class="update-notes-text">{notes}</p>
        </div>
      )}
    </section>
  );
}
