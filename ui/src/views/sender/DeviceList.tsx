import { useEffect, useState } from 'preact/hooks';
import type { SenderTexts } from '../../texts/sender';
import type { DeviceInfo } from '../../types';

/** A receiver not heard from for longer than this many seconds is shown as offline. */
export const OFFLINE_AFTER_SECONDS = 10;

const nowSeconds = () => Date.now() / 1000;

/** The wall-clock time in seconds, renewed every second while `running`. */
function useNow(running: boolean): number {
  const [now, setNow] = useState(nowSeconds);
  useEffect(() => {
    if (!running) return;
    setNow(nowSeconds());
    const timer = setInterval(() => setNow(nowSeconds()), 1000);
    return () => clearInterval(timer);
  }, [running]);
  return now;
}

/** Whether the receiver's latest answer is older than the offline limit. */
function isOffline(device: DeviceInfo, now: number): boolean {
  const seen = device.last_seen;
  return typeof seen === 'number' && Number.isFinite(seen) && now - seen > OFFLINE_AFTER_SECONDS;
}

interface DeviceItemProps {
  device: DeviceInfo;
  selected: boolean;
  casting: boolean;
  offline: boolean;
  texts: SenderTexts;
  onToggle(id: string): void;
}

function DeviceItem({ device, selected, casting, offline, texts, onToggle }: DeviceItemProps) {
  let status;
  if (selected && casting) status = <span class="device-status casting">{texts.castingMark}</span>;
  else if (offline) status = <span class="device-status offline">{texts.offline}</span>;
  else status = <span class="device-status online">{texts.online}</span>;

  return (
    <li>
      <button
        type="button"
        class={selected ? 'device-item selected' : 'device-item'}
        aria-pressed={selected}
        disabled={casting}
        onClick={() => onToggle(device.id)}
      >
        <span class="device-check" aria-hidden="true">
          {selected ? '✓' : ''}
        </span>
        <span class="device-icon" aria-hidden="true">
          📱
        </span>
        <span class="device-text">
          <span class="device-name">{device.name}</span>
          <span class="device-address">
            {device.ip}:{device.port}
          </span>
        </span>
        {status}
      </button>
    </li>
  );
}

export interface DeviceListProps {
  devices: DeviceInfo[];
  selection: string[];
  casting: boolean;
  /** Shown in place of the searching message while no device is listed. */
  error: string;
  texts: SenderTexts;
  onToggle(id: string): void;
}

/** The receivers found on the network, or what is going on while there are none. */
export function DeviceList({ devices, selection, casting, error, texts, onToggle }: DeviceListProps) {
  const now = useNow(devices.length > 0);

  if (devices.length === 0) {
    return (
      <div class="device-empty">
        <p class="device-empty-message">{error || texts.searchingNetwork}</p>
        <p class="device-empty-hint">{texts.networkHint}</p>
      </div>
    );
  }

  return (
    <ul class={casting ? 'device-list casting' : 'device-list'}>
      {devices.map((device) => (
        <DeviceItem
          key={device.id}
          device={device}
          selected={selection.includes(device.id)}
          casting={casting}
          offline={isOffline(device, now)}
          texts={texts}
          onToggle={onToggle}
        />
      ))}
    </ul>
  );
}
