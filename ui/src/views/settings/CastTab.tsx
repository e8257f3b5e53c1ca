import { MonitorSelect } from '../../components/MonitorSelect';
import { Switch } from '../../components/Switch';
import { useTexts } from '../../texts';
import { SETTINGS_TEXTS } from '../../texts/settings';
import type { SectionProps } from './draft';
import { Field, Select } from './Field';
import { useMonitors } from './useMonitors';

/**
 * Picture quality, resolution, frame rate, jitter buffer, full-size frames for typed-in
 * addresses and, with more than one monitor, the monitor to cast. "bitrate" has no field.
 */
export function CastTab({ section, onChange }: SectionProps<'cast'>) {
  const t = useTexts(SETTINGS_TEXTS);
  const monitors = useMonitors();
  return (
    <>
      <Field label={t.quality} htmlFor="settings-quality">
        <Select
          id="settings-quality"
          value={section.quality}
          choices={t.qualityChoices}
          onChange={(quality) => onChange({ quality })}
        />
      </Field>
      <Field label={t.resolution} htmlFor="settings-resolution">
        <Select
          id="settings-resolution"
          value={section.resolution}
          choices={t.resolutionChoices}
          onChange={(resolution) => onChange({ resolution })}
        />
      </Field>
      <Field label={t.fps(section.fps)} htmlFor="settings-fps">
        <input
          type="range"
          id="settings-fps"
          class="settings-slider"
          min={15}
          max={60}
          step={1}
          value={section.fps}
          onInput={(event) => onChange({ fps: Number(event.currentTarget.value) })}
        />
      </Field>
      <Field label={t.jitterBuffer} htmlFor="settings-jitter">
        <input
          type="number"
          id="settings-jitter"
          min={0}
          max={500}
          value={section.jitter_buffer_ms}
          onInput={(event) => {
            // An emptied (or unreadable) field holds an empty text, not a number.
            const field = event.currentTarget;
            onChange({ jitter_buffer_ms: field.value === '' ? '' : field.valueAsNumber });
          }}
        />
      </Field>
      <Field label={t.manualSplitFrames} htmlFor="settings-manual-split">
        {/* Plain receivers cannot put split frames together: off unless the user says so. */}
        <Switch
          id="settings-manual-split"
          checked={section.manual_split_frames ?? false}
          onChange={(manual_split_frames) => onChange({ manual_split_frames })}
        />
      </Field>
      {monitors.length > 1 && (
        <Field label={t.castMonitor} htmlFor="settings-monitor">
          <MonitorSelect
            id="settings-monitor"
            monitors={monitors}
            value={section.monitor ?? 0}
            name={t.monitorName}
            onChange={(monitor) => onChange({ monitor })}
          />
        </Field>
      )}
    </>
  );
}
