/** Texts of the main window's sender view, its dialogs and the about box. */
import type { CaptureProblem } from '../types';
import type { Locale } from './index';
import { MONITOR_TEXTS, type MonitorTexts } from './monitors';

export interface SenderTexts extends MonitorTexts {
  settings: string;
  discoverSection: string;
  refresh: string;
  searching: string;
  searchingNetwork: string;
  networkHint: string;
  castingMark: string;
  online: string;
  offline: string;
  manualClosed: string;
  manualOpen: string;
  addressPlaceholder: string;
  portPlaceholder: string;
  /** Names of the two manual fields for assistive technology; the placeholders are only examples. */
  addressLabel: string;
  portLabel: string;
  manualCast: string;
  selectReceiver: string;
  castToOne(name: string): string;
  castToMany(count: number): string;
  stopCast: string;
  /** Frames sent, passes with an unchanged picture, and pictures too large to send (left out while 0). */
  castCounters(sent: number, unchanged: number, tooLarge: number): string;
  /** Why the running cast captures nothing, and what the user can do; error is the log's text. */
  captureProblem(kind: CaptureProblem, error: string): string;
  receiverOff: string;
  receiverOn: string;
  trayNoSelection: string;
  requestTitle: string;
  requestText: string;
  requestSession: string;
  requestDevice(name: string, address: string): string;
  requestCode: string;
  requestCodeHint: string;
  stopRemoteControl: string;
  remoteController(name: string): string;
  reject: string;
  allow: string;
  aboutTitle: string;
  aboutSite: string;
  ok: string;
}

/** The example address in the manual field's placeholder. */
const EXAMPLE_ADDRESS = '192.168.1.100';

export const SENDER_TEXTS: Record<Locale, SenderTexts> = {
  'zh-CN': {
    settings: '设置',
    discoverSection: '发现设备',
    refresh: '刷新',
    searching: '搜索中...',
    searchingNetwork: '正在搜索局域网内的接收端...',
    networkHint: '请确保接收端已启动并运行在同一网络',
    castingMark: '投屏中',
    online: '● 在线',
    offline: '○ 离线',
    manualClosed: '▼ 手动输入 IP（跨网段/VRN）',
    manualOpen: '▲ 手动输入 IP（跨网段/VRN）',
    addressPlaceholder: `接收端 IP（如 ${EXAMPLE_ADDRESS}）`,
    portPlaceholder: '端口',
    addressLabel: '接收端 IP 地址',
    portLabel: '接收端端口',
    manualCast: '投屏',
    selectReceiver: '请先选择接收端',
    castToOne: (name) => `投屏到 "${name}"`,
    castToMany: (count) => `广播投屏到 ${count} 台设备`,
    stopCast: '■ 停止投屏',
    castCounters: (sent, unchanged, tooLarge) =>
      `已发送 ${sent} 帧 · 画面未变 ${unchanged}` + (tooLarge > 0 ? ` · 过大丢弃 ${tooLarge}` : ''),
    captureProblem: (kind, error) =>
      ({
        refused: '屏幕共享被拒绝，投屏没有画面。请停止投屏后重新开始，并在系统弹出的窗口中选择要共享的屏幕。',
        ended: '系统已结束屏幕共享，投屏不再有新画面。请停止投屏后重新开始。',
        no_service: '此桌面无法共享屏幕：没有可用的屏幕共享服务（xdg-desktop-portal）。',
        waiting: '正在等待系统共享屏幕……如果系统弹出窗口，请选择要共享的屏幕。',
        failed: `无法捕获屏幕：${error}`,
      })[kind],
    ...MONITOR_TEXTS['zh-CN'],
    receiverOff: '▶ 本机作为接收端',
    receiverOn: '■ 关闭接收端',
    trayNoSelection: '请先选择接收端设备',
    requestTitle: '反控请求',
    requestText: '接收端请求控制你的电脑，是否允许？',
    requestSession: '会话: ',
    requestDevice: (name, address) => `设备: ${name}（${address}）`,
    requestCode: '验证码: ',
    requestCodeHint: '请确认与接收端显示的验证码一致',
    stopRemoteControl: '■ 停止反控',
    remoteController: (name) => `控制方: ${name}`,
    reject: '拒绝',
    allow: '允许',
    aboutTitle: '光影匣 Mirabeam',
    aboutSite: '网站：',
    ok: '确定',
  },
  en: {
    settings: 'Settings',
    discoverSection: 'Discover devices',
    refresh: 'Refresh',
    searching: 'Searching...',
    searchingNetwork: 'Searching the local network for receivers...',
    networkHint: 'Make sure the receiver is running and on the same network',
    castingMark: 'Casting',
    online: '● Online',
    offline: '○ Offline',
    manualClosed: '▼ Enter IP manually (other subnet/VRN)',
    manualOpen: '▲ Enter IP manually (other subnet/VRN)',
    addressPlaceholder: `Receiver IP (e.g. ${EXAMPLE_ADDRESS})`,
    portPlaceholder: 'Port',
    addressLabel: 'Receiver IP address',
    portLabel: 'Receiver port',
    manualCast: 'Cast',
    selectReceiver: 'Select a receiver first',
    castToOne: (name) => `Cast to "${name}"`,
    castToMany: (count) => `Cast to ${count} devices`,
    stopCast: '■ Stop casting',
    castCounters: (sent, unchanged, tooLarge) =>
      `${sent} frames sent · ${unchanged} unchanged` + (tooLarge > 0 ? ` · ${tooLarge} dropped as too large` : ''),
    captureProblem: (kind, error) =>
      ({
        refused:
          'Screen sharing was declined, so the cast shows nothing. Stop the cast, start it again and choose a screen in the system’s dialog.',
        ended: 'The desktop ended the screen sharing; the cast gets no new pictures. Stop the cast and start it again.',
        no_service: 'This desktop cannot share its screen: no screen-sharing service (xdg-desktop-portal) is available.',
        waiting: 'Waiting for the desktop to share the screen… If the system asks, choose the screen to share.',
        failed: `Cannot capture the screen: ${error}`,
      })[kind],
    ...MONITOR_TEXTS.en,
    receiverOff: '▶ Use this computer as a receiver',
    receiverOn: '■ Turn off the receiver',
    trayNoSelection: 'Select a receiver device first',
    requestTitle: 'Control request',
    requestText: 'A receiver asks to control your computer. Allow it?',
    requestSession: 'Session: ',
    requestDevice: (name, address) => `Device: ${name} (${address})`,
    requestCode: 'Code: ',
    requestCodeHint: 'Make sure the receiver shows the same code',
    stopRemoteControl: '■ Stop remote control',
    remoteController: (name) => `Controlled by ${name}`,
    reject: 'Deny',
    allow: 'Allow',
    aboutTitle: '光影匣 Mirabeam',
    aboutSite: 'Web site: ',
    ok: 'OK',
  },
};
