/**
 * Texts of the settings view. The Chinese texts are the originals; the English ones are
 * shown when "general.locale" is "en". The names of the two languages in the language
 * choice stay the same in both tables, so that a user can always find their own.
 */
import type { Locale } from './index';
import { MONITOR_TEXTS, type MonitorTexts } from './monitors';

export interface SettingsTexts extends MonitorTexts {
  back: string;
  title: string;
  tabs: { general: string; cast: string; vrn: string; oem: string; about: string };
  /** Name of the row of tabs, for assistive technology. */
  tabsLabel: string;

  save: string;
  saved: string;

  locale: string;
  localeChoices: { 'zh-CN': string; en: string };
  theme: string;
  themeChoices: { dark: string; light: string };
  autoStart: string;
  hotkeyStart: string;
  hotkeyStop: string;
  hotkeysUnavailable: string;
  hotkeysUnavailableReason(reason: string): string;

  quality: string;
  qualityChoices: { auto: string; high: string; medium: string; low: string };
  resolution: string;
  resolutionChoices: { '1080p': string; '4k': string; '720p': string };
  fps(fps: number | string): string;
  jitterBuffer: string;
  manualSplitFrames: string;

  vrnEnabled: string;
  manualIps: string;
  addIp: string;
  removeIp: string;
  /** Names of a row's field and "✕" for assistive technology; rows count from 1. */
  ipField(row: number): string;
  removeIpLabel(row: number): string;
  vrnHintTitle: string;
  vrnHint: string;

  brandName: string;
  brandLogoPath: string;
  brandColor: string;
  oemHintTitle: string;
  oemHint: string;

  slogan: string;
  version(version: string): string;
  updateTitle: string;
  checkUpdate: string;
  checking: string;
  install(version: string): string;
  installing: string;
  checkRunning: string;
  found(newVersion: string, version: string): string;
  upToDate(version: string): string;
  checkFailed(error: string): string;
  installRunning: string;
  installed: string;
  installFailed(error: string): string;
  releaseNotes: string;
  helpPage: string;
  homePage: string;
}

const LANGUAGE_NAMES = { 'zh-CN': '简体中文', en: 'English' };

export const SETTINGS_TEXTS: Record<Locale, SettingsTexts> = {
  'zh-CN': {
    back: '← 返回',
    title: '设置',
    tabs: { general: '通用', cast: '投屏', vrn: 'VRN', oem: 'OEM', about: '关于' },
    tabsLabel: '设置分类',

    save: '保存设置',
    saved: '设置已保存',

    locale: '语言',
    localeChoices: LANGUAGE_NAMES,
    theme: '主题',
    themeChoices: { dark: '深色', light: '浅色' },
    autoStart: '开机自启',
    hotkeyStart: '开始投屏热键',
    hotkeyStop: '停止投屏热键',
    hotkeysUnavailable:
      '全局热键在此桌面上无法使用（Wayland 桌面未提供全局快捷键门户）。托盘菜单和窗口中的按钮可完成同样的操作。',
    hotkeysUnavailableReason: (reason) => `原因: ${reason}`,

    quality: '画质',
    qualityChoices: { auto: '自动', high: '高', medium: '中', low: '低' },
    resolution: '分辨率',
    resolutionChoices: { '1080p': '1080P (默认)', '4k': '4K', '720p': '720P (低带宽)' },
    fps: (fps) => `帧率: ${fps} FPS`,
    jitterBuffer: '抖动缓冲 (ms)',
    manualSplitFrames: '手动地址使用全分辨率（仅限光影匣接收端）',
    ...MONITOR_TEXTS['zh-CN'],

    vrnEnabled: '启用 VRN 跨网段',
    manualIps: '手动 IP 列表（VRN 网段内接收端 IP）',
    addIp: '+ 添加 IP',
    removeIp: '✕',
    ipField: (row) => `IP 地址 ${row}`,
    removeIpLabel: (row) => `删除 IP 地址 ${row}`,
    vrnHintTitle: 'VRN 网络说明',
    vrnHint:
      '启用后，发送端可通过手动输入 VRN 网段内的 IP 地址直接投屏到跨网段接收端。' +
      '例如：总部 10.0.0.0/8、分校 172.16.0.0/12、家庭网络 192.168.0.0/16。',

    brandName: '品牌名称',
    brandLogoPath: '品牌 Logo 路径（可选）',
    brandColor: '品牌主题色',
    oemHintTitle: 'OEM 说明',
    oemHint: '品牌名称和主题色将应用于接收端窗口标题、状态栏和 UI 元素。',

    slogan: '局域网投屏 · 零配置 · 低延迟',
    version: (version) => `版本 v${version}`,
    updateTitle: '版本更新',
    checkUpdate: '检查更新',
    checking: '检查中…',
    install: (version) => `下载并安装 v${version}`,
    installing: '下载安装中…',
    checkRunning: '正在检查更新…',
    found: (newVersion, version) => `发现新版本 v${newVersion}（当前 v${version}）`,
    upToDate: (version) => `当前已是最新版本（v${version}）`,
    checkFailed: (error) => `检查更新失败: ${error}`,
    installRunning: '正在下载并安装更新…',
    installed: '更新已安装，正在重启…',
    installFailed: (error) => `更新失败: ${error}`,
    releaseNotes: '更新说明：',
    helpPage: '使用帮助',
    homePage: '官网产品页',
  },

  en: {
    back: '← Back',
    title: 'Settings',
    tabs: { general: 'General', cast: 'Cast', vrn: 'VRN', oem: 'OEM', about: 'About' },
    tabsLabel: 'Settings sections',

    save: 'Save settings',
    saved: 'Settings saved',

    locale: 'Language',
    localeChoices: LANGUAGE_NAMES,
    theme: 'Theme',
    themeChoices: { dark: 'Dark', light: 'Light' },
    autoStart: 'Start with the system',
    hotkeyStart: 'Start casting hotkey',
    hotkeyStop: 'Stop casting hotkey',
    hotkeysUnavailable:
      'The global hotkeys do not work on this desktop (Wayland without the global shortcuts portal). ' +
      "The tray menu and the window's buttons do the same.",
    hotkeysUnavailableReason: (reason) => `Reason: ${reason}`,

    quality: 'Quality',
    qualityChoices: { auto: 'Auto', high: 'High', medium: 'Medium', low: 'Low' },
    resolution: 'Resolution',
    resolutionChoices: { '1080p': '1080P (default)', '4k': '4K', '720p': '720P (low bandwidth)' },
    fps: (fps) => `Frame rate: ${fps} FPS`,
    jitterBuffer: 'Jitter buffer (ms)',
    manualSplitFrames: 'Full resolution for typed-in addresses (Mirabeam receivers only)',
    ...MONITOR_TEXTS.en,

    vrnEnabled: 'Enable VRN across subnets',
    manualIps: 'Manual IP list (receiver IPs inside the VRN)',
    addIp: '+ Add IP',
    removeIp: '✕',
    ipField: (row) => `IP address ${row}`,
    removeIpLabel: (row) => `Remove IP address ${row}`,
    vrnHintTitle: 'About VRN',
    vrnHint:
      'When enabled, a sender can cast straight to a receiver in another subnet by typing its IP address inside the VRN. ' +
      'For example: head office 10.0.0.0/8, branch campus 172.16.0.0/12, home network 192.168.0.0/16.',

    brandName: 'Brand name',
    brandLogoPath: 'Brand logo path (optional)',
    brandColor: 'Brand colour',
    oemHintTitle: 'About OEM',
    oemHint:
      "The brand name and colour are applied to the receiver window's title, status bar and UI elements.",

    slogan: 'LAN casting · Zero setup · Low latency',
    version: (version) => `Version v${version}`,
    updateTitle: 'Updates',
    checkUpdate: 'Check for updates',
    checking: 'Checking…',
    install: (version) => `Download and install v${version}`,
    installing: 'Installing…',
    checkRunning: 'Checking for updates…',
    found: (newVersion, version) => `New version v${newVersion} available (current v${version})`,
    upToDate: (version) => `You are up to date (v${version})`,
    checkFailed: (error) => `Update check failed: ${error}`,
    installRunning: 'Downloading and installing the update…',
    installed: 'Update installed, restarting…',
    installFailed: (error) => `Update failed: ${error}`,
    releaseNotes: 'Release notes:',
    helpPage: 'Help',
    homePage: 'Product home page',
  },
};
