// The update of a portable build, as its user takes it. The test builds the program twice in
// a folder of its own, both times with a test key pair's public key: the running version
// (1.1.2) and the next (1.1.3; only the version's source is compiled again). scripts/package
// --sign publishes the next one, signed with the test's secret key, to an HTTPS server on a
// host of a private network; the old program runs as a portable build in a fresh folder on a
// screen of its own, pointed at that server. In the about tab the user checks and installs:
// the program file is renamed over by the package and the program that starts again is 1.1.3.
// Before that, each refusal leaves the program file as it was (bytes and inode) and says why:
// a manifest of a lower version, a manifest with an http download, a tampered package, one
// signed with another key, and the old program's signed package offered as 1.1.3.
import assert from 'node:assert/strict';
import { chmod, copyFile, mkdir, mkdtemp, readFile, readdir, readlink, rm, stat, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, it } from 'node:test';
import { makeHome } from './harness/app.mjs';
import { startXvfb } from './harness/display.mjs';
import { NetLab } from './harness/netlab.mjs';
import { MAIN_TITLE } from './harness/suite.mjs';
import { check, stopAll } from './harness/processes.mjs';
import { waitFor } from './harness/wait.mjs';

const SOURCE = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const OLD = '1.1.2';
const NEW = '1.1.3';
const PLATFORM = 'linux-x86_64';
const PORT = 8443;
/** The server's address in the lab (its second host), which its certificate names. */
const SERVER_ADDRESS = '10.77.0.2';

/** A static HTTPS server: argv dir, certificate, key, address, port. */
const SERVER = `
const { createServer } = require('node:https');
const { readFileSync } = require('node:fs');
const { join, normalize } = require('node:path');
const [dir, cert, key, host, port] = process.argv.slice(1);
createServer({ cert: readFileSync(cert), key: readFileSync(key) }, (request, response) => {
  let body;
  try {
    body = readFileSync(join(dir, normalize(decodeURIComponent(new URL(request.url, 'https://x').pathname))));
  } catch {
    response.writeHead(404).end();
    return;
  }
  response.writeHead(200, { 'content-length': body.length }).end(body);
}).listen(Number(port), host, () => console.log('listening'));
`;

const button = (page, text) => page.page.locator(`button:text-is(${JSON.stringify(text)})`);
const bodyText = (page) => page.evaluate(() => document.body.innerText);
const message = (page) => page.evaluate(() => document.querySelector('.update-message')?.textContent ?? '');

/** The running processes whose program is `file` (as /proc shows it): their ids. */
async function processesOf(file) {
  const found = [];
  for (const pid of (await readdir('/proc')).filter((name) => /^\d+$/.test(name))) {
    const exe = await readlink(`/proc/${pid}/exe`).catch(() => null);
    if (exe === file) found.push(Number(pid));
  }
  return found;
}

describe('the update of a portable build', () => {
  let work;
  let lab;
  let display;
  let home;
  let app; // the old program, then the one that started in its place
  let main;
  let restarted = [];
  let launchAgain;
  const files = {};
  const published = () => join(work, 'www/downloads/mirabeam');
  const base = () => `https://${SERVER_ADDRESS}:${PORT}/downloads/mirabeam`;
  const program = () => join(work, 'portable/mirabeam');
  const timings = {};

  before(async () => {
    work = await mkdtemp(join(tmpdir(), 'mirabeam-update-test-'));
    const at = (name) => join(work, name);
    for (const pair of ['test', 'other'])
      await check('minisign', ['-G', '-W', '-p', at(`${pair}.pub`), '-s', at(`${pair}.key`)]);

    // Both versions in one build folder: the second configure changes the version's source only.
    let started = Date.now();
    const build = at('build');
    const key = (await readFile(at('test.pub'))).toString('base64');
    await check('cmake', ['-S', SOURCE, '-B', build, '-G', 'Ninja', '-DCMAKE_BUILD_TYPE=Release',
      '-DCMAKE_UNITY_BUILD=ON', '-DCMAKE_UNITY_BUILD_BATCH_SIZE=16', `-DMIRABEAM_UPDATE_PUBLIC_KEY=${key}`,
      '-DMIRABEAM_BUILD_TESTS=OFF', '-DMIRABEAM_BUILD_BENCHMARKS=OFF']);
    await check('cmake', ['--build', build, '--target', 'mirabeam']);
    timings.old = Date.now() - started;
    files.old = at('mirabeam-old');
    await copyFile(join(build, 'bin/mirabeam'), files.old);
    started = Date.now();
    await check('cmake', ['-S', SOURCE, '-B', build, `-DMIRABEAM_VERSION=${NEW}`]);
    const rebuilt = await check('cmake', ['--build', build, '--target', 'mirabeam']);
    timings.new = Date.now() - started;
    const compiled = rebuilt.split('\n').filter((line) => /Building CXX object/.test(line));
    assert.equal(compiled.length, 1, `the new version compiles one source: ${rebuilt}`);
    assert.match(compiled[0], /version\.cpp\.o$/);
    // What scripts/package puts beside it.
    await check('cmake', ['--build', build, '--target', 'mirabeam-headless', 'mirabeam_icons']);

    // The release of the new version, as the release owner makes it.
    started = Date.now();
    await mkdir(published(), { recursive: true });
    await check(join(SOURCE, 'scripts/package'), ['--built', published(), '--sign'], {
      env: { ...process.env, MIRABEAM_BUILD_DIR: build, MIRABEAM_SIGNING_KEY: at('test.key'), MIRABEAM_DOWNLOAD_URL: base() },
    });
    timings.package = Date.now() - started;
    files.package = join(published(), `mirabeam-${NEW}-${PLATFORM}`);
    files.manifest = JSON.parse(await readFile(join(published(), 'latest.json'), 'utf8'));

    // The server's certificate, for its address, from a certificate authority of the test's own.
    const openssl = (...args) => check('openssl', args);
    await openssl('req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes', '-days', '2',
      '-keyout', at('ca.key'), '-out', at('ca.pem'), '-subj', '/CN=Mirabeam test CA',
      '-addext', 'basicConstraints=critical,CA:TRUE', '-addext', 'keyUsage=critical,keyCertSign');
    await openssl('req', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes',
      '-keyout', at('server.key'), '-out', at('server.csr'), '-subj', `/CN=${SERVER_ADDRESS}`);
    await writeFile(at('server.ext'), `subjectAltName=IP:${SERVER_ADDRESS}\nextendedKeyUsage=serverAuth\n`);
    await openssl('x509', '-req', '-in', at('server.csr'), '-CA', at('ca.pem'), '-CAkey', at('ca.key'),
      '-CAcreateserial', '-days', '2', '-extfile', at('server.ext'), '-out', at('server.pem'));

    lab = await NetLab.create(['app', 'server']);
    assert.equal(lab.address('server'), SERVER_ADDRESS, 'the certificate names the server');
    const server = lab.start('server', process.execPath,
      ['-e', SERVER, join(work, 'www'), at('server.pem'), at('server.key'), lab.address('server'), String(PORT)]);
    await waitFor('the HTTPS server', () => server.stdout.includes('listening'));

    // The old version as a portable build in a fresh folder.
    await mkdir(dirname(program()));
    await copyFile(files.old, program());
    await chmod(program(), 0o755);
    await writeFile(join(dirname(program()), 'portable.mode'), '');
    display = await startXvfb({ width: 1280, height: 800 });
    home = await makeHome();
    process.env.MIRABEAM_EXE = program(); // what lab.launchApp starts
    const launch = () =>
      lab.launchApp('app', {
        display,
        home,
        env: { MIRABEAM_UPDATE_BASE_URL: `https://${SERVER_ADDRESS}:${PORT}`, MIRABEAM_UPDATE_CA_FILE: at('ca.pem') },
      });
    launchAgain = launch;
    app = await launch();
    ({ main } = await app.connect());
    await button(main, '⚙').click();
    await button(main, '关于').click();
    await waitFor('the about tab', () => button(main, '检查更新').isVisible());
  });

  after(async () => {
    await app?.stop();
    for (const pid of restarted) {
      try {
        process.kill(pid, 'SIGKILL');
      } catch {
        // already ended
      }
    }
    await stopAll();
    await display?.stop();
    await lab?.close();
    await home?.remove();
    if (work) await rm(work, { recursive: true, force: true });
    console.log(`# builds: old ${timings.old} ms, new ${timings.new} ms; scripts/package --sign ${timings.package} ms`);
  });

  /** Publishes `manifest` as latest.json. */
  const publish = (manifest) => writeFile(join(published(), 'latest.json'), JSON.stringify(manifest));
  /** The manifest of the release with its entry changed by `entry`. */
  const offering = (entry, version = NEW) => ({
    ...files.manifest,
    version,
    platforms: { [PLATFORM]: { ...files.manifest.platforms[PLATFORM], ...entry } },
  });
  /** Signs `file` with the key pair `pair` and trusted comment `comment`; the Base64 of the signature. */
  async function sign(file, pair, comment) {
    await check('minisign', ['-S', '-s', join(work, `${pair}.key`), '-m', file, '-x', `${file}.sig`, '-t', comment]);
    return (await readFile(`${file}.sig`)).toString('base64');
  }

  /** The program file's bytes and inode, and what the folder holds. */
  const installed = async () => ({
    bytes: await readFile(program()),
    inode: (await stat(program())).ino,
    folder: (await readdir(dirname(program()))).sort(),
  });

  async function checkNow() {
    await button(main, '检查更新').click();
    await waitFor('the check to end', async () => !(await message(main)).startsWith('正在检查更新'));
    return message(main);
  }

  /** Checks, installs the offer, and expects the install to fail; resolves with the error text. */
  async function refusedInstall() {
    const before = await installed();
    assert.equal(await checkNow(), `发现新版本 v${NEW}（当前 v${OLD}）`);
    await button(main, `下载并安装 v${NEW}`).click();
    const said = await waitFor('the install to fail', async () => {
      const text = await message(main);
      return text.startsWith('更新失败: ') ? text : null;
    });
    assert.ok(app.running(), 'the old program goes on running');
    const after = await installed();
    assert.ok(after.bytes.equals(before.bytes), 'the program file is unchanged');
    assert.equal(after.inode, before.inode, 'the program file is the same file');
    assert.deepEqual(after.folder, before.folder, 'nothing was left in the folder');
    assert.ok(after.bytes.equals(await readFile(files.old)), 'the program is still the old one');
    return said.slice('更新失败: '.length);
  }

  it('the built versions and the signed release', async () => {
    assert.equal(files.manifest.version, NEW);
    assert.equal(files.manifest.platforms[PLATFORM].url, `${base()}/mirabeam-${NEW}-${PLATFORM}`);
    const signature = Buffer.from(files.manifest.platforms[PLATFORM].signature, 'base64').toString('utf8');
    assert.match(signature, new RegExp(`^trusted comment: mirabeam ${NEW} ${PLATFORM}$`, 'm'));
    await check('minisign', ['-V', '-p', join(work, 'test.pub'), '-m', files.package, '-x', `${files.package}.minisig`]);
    assert.ok(!(await readFile(files.package)).equals(await readFile(files.old)), 'two different programs');
    assert.ok(await bodyText(main).then((text) => text.includes(`版本 v${OLD}`)), 'the about tab shows the old version');
  });

  it('a manifest of a lower version offers nothing', async () => {
    await publish({ ...files.manifest, version: '1.1.1' });
    assert.equal(await checkNow(), `当前已是最新版本（v${OLD}）`);
    assert.equal(await button(main, `下载并安装 v1.1.1`).count(), 0, 'no install button');
  });

  it('a manifest whose package is not downloaded over https fails the check', async () => {
    await publish(offering({ url: files.manifest.platforms[PLATFORM].url.replace('https:', 'http:') }));
    assert.match(await checkNow(), /^检查更新失败: .*https/);
    assert.equal(await button(main, `下载并安装 v${NEW}`).count(), 0, 'no install button');
  });

  it('a tampered package is refused', async () => {
    const bytes = await readFile(files.package);
    bytes[bytes.length >> 1] ^= 0x01;
    await writeFile(join(published(), 'tampered'), bytes);
    await publish(offering({ url: `${base()}/tampered` }));
    assert.match(await refusedInstall(), /signature/i);
  });

  it('a package signed with another key is refused', async () => {
    const copy = join(work, 'other-signed');
    await copyFile(files.package, copy);
    await publish(offering({ signature: await sign(copy, 'other', `mirabeam ${NEW} ${PLATFORM}`) }));
    assert.match(await refusedInstall(), /key/i);
  });

  it("the old version's signed package offered as the new version is refused", async () => {
    await copyFile(files.old, join(published(), 'old'));
    const signature = await sign(join(published(), 'old'), 'test', `mirabeam ${OLD} ${PLATFORM}`);
    await publish(offering({ url: `${base()}/old`, signature }));
    assert.equal(
      await refusedInstall(),
      `the update signature is for "mirabeam ${OLD} ${PLATFORM}", not for "mirabeam ${NEW} ${PLATFORM}"`,
    );
  });

  it('the release installs over the program file and the program starts again as the new version', async () => {
    await publish(files.manifest);
    const before = await installed();
    assert.equal(await checkNow(), `发现新版本 v${NEW}（当前 v${OLD}）`);
    await button(main, `下载并安装 v${NEW}`).click();
    // The view restarts the program once the update is in place: the old process ends.
    const { code } = await app.waitForExit();
    assert.equal(code, 0, `the old program ended by itself: ${app.stderr}`);
    await app.stop();

    const after = await installed();
    assert.ok(after.bytes.equals(await readFile(files.package)), 'the program file is the package');
    assert.notEqual(after.inode, before.inode, 'the package was renamed into place');
    assert.deepEqual(after.folder, before.folder, 'nothing else was left in the folder');
    assert.equal((await stat(program())).mode & 0o777, 0o755, 'the permission bits stay');

    restarted = await waitFor('the program to start again', async () => {
      const found = await processesOf(program());
      return found.length ? found : null;
    });
    // The restart starts the new program while the old one still holds the remote-debugging
    // port, so the new one runs without it: it is the program file's new inode that runs, and
    // that file, started once more, is version 1.1.3.
    for (const pid of restarted)
      assert.equal((await stat(`/proc/${pid}/exe`)).ino, after.inode, 'the restarted program is the new file');
    await waitFor('the restarted program to show its window', async () => {
      const found = await display.windowNamed(MAIN_TITLE);
      return found && (await display.viewable(found.id));
    });
    for (const pid of restarted) process.kill(pid, 'SIGTERM');
    await waitFor('the restarted program to end', async () => (await processesOf(program())).length === 0);
    app = await launchAgain();
    ({ main } = await app.connect());
    await button(main, '⚙').click();
    await button(main, '关于').click();
    await waitFor(`the about tab to show v${NEW}`, async () => (await bodyText(main)).includes(`版本 v${NEW}`));
  });
});
