import { useTexts } from '../../texts';
import { SETTINGS_TEXTS } from '../../texts/settings';
import { PRODUCT_NAME } from '../../types';
import type { SectionProps } from './draft';
import { Field, Hint, TextInput } from './Field';

/** The brand the receiver window shows: name, logo and colour. */
export function OemTab({ section, onChange }: SectionProps<'oem'>) {
  const t = useTexts(SETTINGS_TEXTS);
  return (
    <>
      <Field label={t.brandName} htmlFor="settings-brand-name">
        <TextInput
          id="settings-brand-name"
          value={section.brand_name}
          placeholder={PRODUCT_NAME}
          onChange={(brand_name) => onChange({ brand_name })}
        />
      </Field>
      <Field label={t.brandLogoPath} htmlFor="settings-brand-logo">
        <TextInput
          id="settings-brand-logo"
          value={section.brand_logo_path}
          placeholder={'C:\\logos\\mirabeam.png'}
          onChange={(brand_logo_path) => onChange({ brand_logo_path })}
        />
      </Field>
      <Field label={t.brandColor} htmlFor="settings-brand-color">
        <div class="color-row">
          <input
            type="color"
            id="settings-brand-color"
            class="color-picker"
            value={section.brand_color}
            onInput={(event) => onChange({ brand_color: event.currentTarget.value })}
          />
          <span class="color-value">{section.brand_color}</span>
        </div>
      </Field>
      <Hint title={t.oemHintTitle} text={t.oemHint} />
    </>
  );
}
