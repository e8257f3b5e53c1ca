import { useEffect, useState } from 'preact/hooks';
import { errorText, invoke } from '../../bridge';
import type { MonitorInfo } from '../../types';

/** The monitors a cast can show, asked once when the caller mounts; empty until they are known. */
export function useMonitors(): MonitorInfo[] {
  const [monitors, setMonitors] = useState<MonitorInfo[]>([]);
  useEffect(() => {
    let alive = true;
    invoke('get_monitors').then(
      (listed) => alive && setMonitors(listed),
      (failure: unknown) => console.error('Failed to get monitors:', errorText(failure)),
    );
    return () => {
      alive = false;
    };
  }, []);
  return monitors;
}
