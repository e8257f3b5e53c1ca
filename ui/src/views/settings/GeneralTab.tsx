import { useEffect, useState } from 'preact/hooks';
import { invoke } from '../../bridge';
import type { HotkeySupport } from '../../commands';
import { Switch } from '../../components/Switch';
import { useTexts } from '../../texts';
import { SETTINGS_TEXTS } from '../../texts/settings';
import type { SectionProps } from './draft';
import { Field, Select, TextInput } from './Field';

/**
 * Language, theme, start with the system and the two hotkeys. Where the desktop cannot give
 * global hotkeys (Wayland without the global shortcuts portal), a line under them says so.
 */
export function GeneralTab({ section, onChange }: SectionProps<'general'>) {
  const t = useTexts(SETTINGS_TEXTS);
  const support = useHotkeySupport();
  return (
    <>
      <Field label={t.locale} htmlFor="settings-locale">
        <Select
          id="settings-locale"
          value={section.locale}
          choices={t.localeChoices}
          onChange={(locale) => onChange({ locale })}
        />
      </Field>
      <Field label={t.theme} htmlFor="settings-theme">
        <Select
          id="settings-theme"
          value={section.theme}
          choices={t.themeChoices}
          onChange={(theme) => onChange({ theme })}
        />
      </Field>
      <Field label={t.autoStart} htmlFor="settings-auto-start">
        <Switch
          id="settings-auto-start"
          checked={section.auto_start}
          onChange={(auto_start) => onChange({ auto_start })}
        />
      </Field>
      <Field label={t.hotkeyStart} htmlFor="settings-hotkey-start">
        <TextInput
          id="settings-hotkey-start"
          value={section.hotkey_start}
          placeholder="Ctrl+Shift+C"
          onChange={(hotkey_start) => onChange({ hotkey_start })}
        />
      </Field>
      <Field label={t.hotkeyStop} htmlFor="settings-hotkey-stop">
        <TextInput
          id="settings-hotkey-stop"
          value={section.hotkey_stop}
          placeholder="Ctrl+Shift+X"
          onChange={(hotkey_stop) => onChange({ hotkey_stop })}
        />
      </Field>
      {support && !support.available && (
        <div class="settings-field" role="note">
          <p class="settings-hint">{t.hotkeysUnavailable}</p>
          {support.reason && <p class="settings-hint">{t.hotkeysUnavailableReason(support.reason)}</p>}
        </div>
      )}
    </>
  );
}

/** What the core says of the hotkeys; null until it answers, and when it cannot tell. */
function useHotkeySupport(): HotkeySupport | null {
  const [support, setSupport] = useState<HotkeySupport | null>(null);
  useEffect(() => {
    let alive = true;
    // Without an answer nothing is shown: the hotkeys may well work.
    invoke('get_hotkey_support').then(
      (answer) => alive && setSupport(answer),
      () => {},
    );
    return () => {
      alive = false;
    };
  }, []);
  return support;
}
