import { MonitorSelect } from '../../components/MonitorSelect';
import type { SenderTexts } from '../../texts/sender';
import type { MonitorInfo } from '../../types';

export interface MonitorChoiceRowProps {
  monitors: MonitorInfo[];
  chosen: number;
  casting: boolean;
  texts: SenderTexts;
  onChoose(index: number): void;
}

/** The monitor to cast, offered only when there is more than one; fixed while a cast runs. */
export function MonitorChoiceRow({ monitors, chosen, casting, texts, onChoose }: MonitorChoiceRowProps) {
  if (monitors.length < 2) return null;
  return (
    <div class="monitor-choice">
      <label class="monitor-choice-label" for="sender-monitor">
        {texts.castMonitor}
      </label>
      <MonitorSelect
        id="sender-monitor"
        monitors={monitors}
        value={chosen}
        disabled={casting}
        name={texts.monitorName}
        onChange={onChoose}
      />
    </div>
  );
}
