import { describe, it } from 'vitest';
import { emit, openWindow, shellReplies, twoFrames, usePageHarness } from './harness';
import { seriousViolations } from './axe';
usePageHarness();
describe('explore', () => {
  it('sender', async () => {
    const { page } = await openWindow({ label: 'main', replies: { ...shellReplies, get_discovered_devices: { ok: [{ id: 'a', name: 'A', ip: '1.2.3.4', port: 20000, last_seen: Date.now() / 1000 }] } } });
    await page.getByText('发现设备', { exact: true }).waitFor();
    console.log('EMPTY', await seriousViolations(page));
    await emit(page, 'devices-updated'); await twoFrames(page); await page.waitForTimeout(300);
    await page.locator('.device-item').click();
    await page.locator('.manual-toggle').click();
    console.log('SELECTED', await seriousViolations(page));
    await page.locator('[title=设置]').click();
    await page.getByText('通用', { exact: true }).waitFor(); await page.waitForTimeout(300);
    console.log('SETTINGS', await seriousViolations(page));
  });
  it('receiver', async () => {
    const { page } = await openWindow({ label: 'receiver', replies: shellReplies });
    await page.locator('footer.receiver-status').waitFor();
    await emit(page, 'receiver-frame', { width: 640, height: 360, bytes: 1000, replaced: 0 }); await twoFrames(page);
    console.log('RECEIVER', await seriousViolations(page));
  });
});
