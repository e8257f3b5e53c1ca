/** Texts of the monitor choice, shown by the sender view and the settings' cast tab alike. */
import type { Locale } from './index';

export interface MonitorTexts {
  castMonitor: string;
  /** One monitor: its number for users (the first is 1) and its size. */
  monitorName(number: number, width: number, height: number): string;
}

export const MONITOR_TEXTS: Record<Locale, MonitorTexts> = {
  'zh-CN': {
    castMonitor: '投屏屏幕',
    monitorName: (number, width, height) => `屏幕 ${number} (${width}×${height})`,
  },
  en: {
    castMonitor: 'Screen to cast',
    monitorName: (number, width, height) => `Screen ${number} (${width}×${height})`,
  },
};
