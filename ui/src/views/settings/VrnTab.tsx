import { useLayoutEffect, useRef } from 'preact/hooks';
import { focusFirst } from '../../components/focus';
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

  // After a row is added or removed, the focus goes to the row's field that takes its place:
  // the new row's, the next row's, the previous one's, or "+ 添加 IP" when none is left.
  const rows = useRef<HTMLUListElement>(null);
  const addButton = useRef<HTMLButtonElement>(null);
  const focusRow = useRef<number | null>(null);
  useLayoutEffect(() => {
    const row = focusRow.current;
    if (row === null) return;
    focusRow.current = null;
    const fields = rows.current?.querySelectorAll<HTMLInputElement>('input') ?? [];
    focusFirst(fields[Math.min(row, fields.length - 1)], addButton.current);
  });
  const add = () => {
    focusRow.current = ips.length;
    setIps([...ips, '']);
  };
  const remove = (index: number) => {
    focusRow.current = index;
    setIps(ips.filter((_, i) => i !== index));
  };

  return (
    <>
      <Field label={t.vrnEnabled} htmlFor="settings-vrn-enabled">
        <Switch id="settings-vrn-enabled" checked={section.enabled} onChange={(enabled) => onChange({ enabled })} />
      </Field>
      <div class="settings-field" role="group" aria-labelledby="settings-manual-ips">
        <span class="settings-label" id="settings-manual-ips">
          {t.manualIps}
        </span>
        <ul class="vrn-rows" ref={rows}>
          {ips.map((ip, index) => (
            <li class="vrn-row" key={index}>
              <TextInput
                value={ip}
                label={t.ipField(index + 1)}
                placeholder={EXAMPLE_IP}
                onChange={(value) => setIps(ips.map((old, i) => (i === index ? value : old)))}
              />
              <button
                type="button"
                class="vrn-remove"
                aria-label={t.removeIpLabel(index + 1)}
                title={t.removeIpLabel(index + 1)}
                onClick={() => remove(index)}
              >
                {t.removeIp}
              </button>
            </li>
          ))}
        </ul>
        <button type="button" class="vrn-add" ref={addButton} onClick={add}>
          {t.addIp}
        </button>
      </div>
      <Hint title={t.vrnHintTitle} text={t.vrnHint} />
    </>
  );
}
