/** Texts of the receiver view, one table per locale. */
import type { RemoteControlState } from '../events';
import type { Locale } from './index';

/** Why a request to control the sender, or its grant, ended. */
export type RemoteEndReason = NonNullable<RemoteControlState['reason']>;

export interface ReceiverTexts {
  connected: string;
  waiting: string;
  counter(frames: number, fps: number): string;
  /** The core's count of frames received, beside the page's count of frames painted. */
  received(frames: number): string;
  /** Of the frames split over many datagrams: datagrams lost, frames lost for good, frames rebuilt from parity. */
  splitLosses(lost: number, incomplete: number, rebuilt: number): string;
  controlGranted: string;
  requestControl: string;
  remoteConnecting: string;
  /** While the sender's user is asked; the code is null only if the core has none yet. */
  remoteWaiting(code: string | null): string;
  remoteCode(code: string): string;
  /** The sender a request went to, beside the code: the address its dialog does not show. */
  remoteSender(address: string): string;
  endControl: string;
  /** Withdraws a request the sender's user has not answered yet. */
  cancelRequest: string;
  remoteEnded: Record<RemoteEndReason, string>;
  annotate: string;
  exit: string;
  pen: string;
  eraser: string;
  penColour: string;
  clear: string;
  leaveAnnotation: string;
  /** The window's heading for assistive technology, and the names of the picture's region and of the toolbar. */
  heading(brand: string): string;
  picture: string;
  annotationTools: string;
}

export const RECEIVER_TEXTS: Record<Locale, ReceiverTexts> = {
  'zh-CN': {
    connected: '已连接',
    waiting: '等待投屏...',
    counter: (frames, fps) => `${frames} 帧 · ${fps} FPS`,
    received: (frames) => `已接收 ${frames} 帧`,
    splitLosses: (lost, incomplete, rebuilt) => `丢失数据包 ${lost} · 不完整帧 ${incomplete} · 已修复 ${rebuilt}`,
    controlGranted: '反控已授权',
    requestControl: '请求控制',
    remoteConnecting: '正在连接...',
    remoteWaiting: (code) => (code ? `验证码 ${code} · 等待对方允许` : '等待对方允许'),
    remoteCode: (code) => `验证码 ${code}`,
    remoteSender: (address) => `发送端 ${address}`,
    endControl: '结束控制',
    cancelRequest: '取消',
    remoteEnded: {
      refused: '对方已拒绝',
      busy: '对方正在处理其他请求',
      wait: '请稍后再试',
      timeout: '对方未响应',
      ended: '控制已结束',
      unreachable: '无法连接发送端',
      closed: '连接已断开',
      stopped: '控制已结束',
    },
    annotate: '✏️ 标注',
    exit: '退出',
    pen: '画笔',
    eraser: '橡皮擦',
    penColour: '画笔颜色',
    clear: '清除标注',
    leaveAnnotation: '结束标注',
    heading: (brand) => `${brand} 接收端`,
    picture: '投屏画面',
    annotationTools: '标注工具',
  },
  en: {
    connected: 'Connected',
    waiting: 'Waiting for a cast...',
    counter: (frames, fps) => `${frames} frames · ${fps} FPS`,
    received: (frames) => `${frames} frames received`,
    splitLosses: (lost, incomplete, rebuilt) => `${lost} datagrams lost · ${incomplete} incomplete frames · ${rebuilt} rebuilt`,
    controlGranted: 'Remote control granted',
    requestControl: 'Request control',
    remoteConnecting: 'Connecting...',
    remoteWaiting: (code) => (code ? `Code ${code} · waiting for the other side` : 'Waiting for the other side'),
    remoteCode: (code) => `Code ${code}`,
    remoteSender: (address) => `Sender ${address}`,
    endControl: 'End control',
    cancelRequest: 'Cancel',
    remoteEnded: {
      refused: 'The other side refused',
      busy: 'The other side is busy with another request',
      wait: 'Please try again shortly',
      timeout: 'The other side did not answer',
      ended: 'Control has ended',
      unreachable: 'Cannot reach the sender',
      closed: 'The connection was lost',
      stopped: 'Control has ended',
    },
    annotate: '✏️ Annotate',
    exit: 'Exit',
    pen: 'Pen',
    eraser: 'Eraser',
    penColour: 'Pen colour',
    clear: 'Clear drawing',
    leaveAnnotation: 'Stop annotating',
    heading: (brand) => `${brand} receiver`,
    picture: 'Cast picture',
    annotationTools: 'Annotation tools',
  },
};
