import type { MonitorInfo } from '../types';

export interface MonitorSelectProps {
  id?: string;
  monitors: MonitorInfo[];
  /** The configured index; one that is not listed selects nothing. */
  value: number;
  disabled?: boolean;
  /** The text of one monitor: its number for users (the first is 1) and its size. */
  name(number: number, width: number, height: number): string;
  onChange(index: number): void;
}

/** A choice among the monitors a cast can show, by their enumeration index. */
export function MonitorSelect({ id, monitors, value, disabled, name, onChange }: MonitorSelectProps) {
  return (
    <select
      id={id}
      value={String(value)}
      disabled={disabled}
      onChange={(event) => onChange(Number(event.currentTarget.value))}
    >
      {monitors.map((monitor) => (
        <option key={monitor.index} value={String(monitor.index)}>
          {name(monitor.index + 1, monitor.width, monitor.height)}
        </option>
      ))}
    </select>
  );
}
