import { Switch } from '../../components/Switch';
import { useTexts } from '../../texts';
import { SETTINGS_TEXTS } from '../../texts/settings';
import type { SectionProps } from './draft';
import { Field, Hint, TextInput } from './Field';

/** Example address shown in an empty row. */
const EXAMPLE_IP = '192.168.1.100';

/** Reaching receivers in other network segments: the switch and the typed addresses. */
export function VrnTab({ section, onChange }: SectionProps<'vrn'>) {
  const t = useTexts(SETTINGS_TEXTS);
  const ips = section.manual_ips;
  const setIps = (manual_ips: string[]) => onChange({ manual_ips });

  return (
    <>
      <Field label={t.vrnEnabled} htmlFor="settings-vrn-enabled">
        <Switch id="settings-vrn-enabled" checked={section.enabled} onChange={(enabled) => onChange({ enabled })} />
      </Field>
      <div class="settings-field" role="group" aria-labelledby="settings-manual-ips">
        <span class="settings-label" id="settings-manual-ips">
          {t.manualIps}
        </span>
        <ul class="vrn-rows">
          {ips.map((ip, index) => (
            <li class="vrn-row" key={index}>
              <TextInput
                value={ip}
                placeholder={EXAMPLE_IP}
                onChange={(value) => setIps(ips.map((old, i) => (i === index ? value : old)))}
              />
              <button
                type="button"
                class="vrn-remove"
                onClick={() => setIps(ips.filter((_, i) => i !== index))}
              >
                {t.removeIp}
              </button>
            </li>
          ))}
        </ul>
        <button type="button" class="vrn-add" onClick={() => setIps([...ips, ''])}>
          {t.addIp}
        </button>
      </div>
      <Hint title={t.vrnHintTitle} text={t.vrnHint} />
    </>
  );
}
