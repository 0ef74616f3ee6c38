'use strict';
// server-sim on a real WireGuard device. server-ns.sh runs wireguard-go and server-sim in a network
// namespace of their own; this process's namespace is the client's host, joined to it by a veth
// pair, and the client's device is wireguard-go configured with wg. Needs root, inside fresh network
// and mount namespaces with a private /run (ctest runs it so: tests/tools/CMakeLists.txt).
const assert = require('node:assert');
const { execFile, spawn } = require('node:child_process');
const events = require('node:events');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');
const { after, before, describe, it } = require('node:test');
const { SALT, INFO, request, keyAgreement, peerBody, wireGuardKeyPair } = require('./client');

const LAUNCHER = path.join(__dirname, '..', 'server-ns.sh');
const SERVER_NS = 'server-sim-wg';
const SERVER_ADDRESS = '192.0.2.1';  // its veth end, and the external IP it hands out
const CLIENT_ADDRESS = '192.0.2.2';
const SERVER_TUNNEL_ADDRESS = '10.8.0.1';
const CLIENT_DEVICE = 'wgc';
const TUNNEL_NETWORK = '10.8.0.0/24';
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'server-sim-wg-test-'));

// A key in a file of the test's own, readable by its owner only, for wg to read.
function keyFile(name, base64) {
  const file = path.join(dir, name);
  fs.writeFileSync(file, `${base64}\n`, { mode: 0o600 });
  return file;
}

// A program's status and output; it runs from an argument vector.
function run(file, args) {
  return new Promise((resolve) => {
    execFile(file, args, { timeout: 15000 }, (err, stdout, stderr) => {
      resolve({ status: err ? (typeof err.code === 'number' ? err.code : -1) : 0, stdout, stderr });
    });
  });
}

async function must(file, args) {
  const result = await run(file, args);
  assert.strictEqual(result.status, 0, `${file} ${args.join(' ')}: ${result.stderr}`);
  return result.stdout.trim();
}

// The verdict of ping, run after the prefix (nsenter, say): status 0 when answered, 1 when no
// answer came; any other status is a failure of the test's set-up (no route, say), not a verdict.
async function pingVerdict(prefix, target) {
  const [file, ...args] = [...prefix, 'ping', '-c', '2', '-i', '0.5', '-W', '2', target];
  const result = await run(file, args);
  assert.ok(result.status === 0 || result.status === 1, `ping ${target}: ${result.stdout}${result.stderr}`);
  return result.status === 0 ? 'answered' : 'no answer';
}

async function waitFor(condition, what, limitMs = 5000) {
  for (const start = Date.now(); !condition(); await new Promise((r) => setTimeout(r, 50))) {
    if (Date.now() - start > limitMs) throw new Error(`${what} within ${limitMs} ms`);
  }
}

const server = {
  // A command inside the launcher's namespaces, where its device's socket is.
  command: (args) => must('nsenter', ['-t', String(server.launcher.pid), '-m', '-n', ...args]),
  // The device's peers from `wg show wg0 dump`.
  async peers() {
    const lines = (await server.command(['wg', 'show', 'wg0', 'dump'])).split('\n').slice(1);
    return lines.map((line) => {
      const [publicKey, presharedKey, endpoint, allowedIPs, latestHandshake] = line.split('\t');
      return { publicKey, presharedKey, endpoint, allowedIPs, latestHandshake };
    });
  },
  output: '',
  tmp: path.join(dir, 'server-tmp'),  // server-sim's temporary directory
};

const client = {
  keys: wireGuardKeyPair(),
  // The server as the client's only peer, always a fresh one, so that no earlier handshake state
  // delays the next.
  async setServerPeer(reply, presharedKey) {
    await must('wg', ['set', CLIENT_DEVICE, 'peer', reply.serverPublicKey, 'remove']);
    await must('wg', ['set', CLIENT_DEVICE, 'peer', reply.serverPublicKey,
      'preshared-key', keyFile('preshared.key', presharedKey.toString('base64')),
      'endpoint', `${reply.externalIP}:${reply.nodePort}`, 'allowed-ips', TUNNEL_NETWORK]);
  },
  pingServer: () => pingVerdict([], SERVER_TUNNEL_ADDRESS),
};

async function assertFreshNamespaces() {
  assert.strictEqual(process.getuid(), 0, 'needs root');
  const links = JSON.parse(await must('ip', ['-j', 'link', 'show'])).map((l) => l.ifname);
  assert.deepStrictEqual(links, ['lo'], 'run it in fresh network and mount namespaces with a private /run, '
    + 'as tests/tools/CMakeLists.txt does');
}

async function startLauncher(record) {
  fs.mkdirSync(server.tmp);
  server.launcher = spawn(LAUNCHER, [SERVER_NS, '--kem-salt', SALT, '--kem-info', INFO, '--record', record,
    '--external-ip', SERVER_ADDRESS], { stdio: ['ignore', 'pipe', 'pipe'], env: { ...process.env, TMPDIR: server.tmp } });
  server.exited = events.once(server.launcher, 'close');
  server.launcher.stdout.on('data', (c) => { server.output += c; });
  server.launcher.stderr.on('data', (c) => { server.output += c; process.stderr.write(c); });
  const [line] = await Promise.race([
    events.once(readline.createInterface({ input: server.launcher.stdout }), 'line', { signal: AbortSignal.timeout(15000) }),
    server.exited.then(([code]) => { throw new Error(`server-ns.sh ended with ${code}`); }),
  ]);
  return JSON.parse(line);
}

async function startClientDevice() {
  client.device = spawn('wireguard-go', [CLIENT_DEVICE], { env: { ...process.env, WG_PROCESS_FOREGROUND: '1' },
    stdio: ['ignore', 'inherit', 'inherit'] });
  await waitFor(() => fs.existsSync(`/run/wireguard/${CLIENT_DEVICE}.sock`), 'the client\'s wireguard-go starts');
  await must('wg', ['set', CLIENT_DEVICE, 'private-key', keyFile('private.key', client.keys.privateKey)]);
}

describe('server-sim on a WireGuard device in a namespace', () => {
  let ready;
  let uid;
  let presharedKey;
  let reply;

  before(async () => {
    await assertFreshNamespaces();
    await must('ip', ['netns', 'add', SERVER_NS]);
    await must('ip', ['link', 'add', 'veth-client', 'type', 'veth', 'peer', 'name', 'veth-server', 'netns', SERVER_NS]);
    await must('ip', ['address', 'add', `${CLIENT_ADDRESS}/24`, 'dev', 'veth-client']);
    await must('ip', ['link', 'set', 'veth-client', 'up']);
    await must('ip', ['-n', SERVER_NS, 'address', 'add', `${SERVER_ADDRESS}/24`, 'dev', 'veth-server']);
    await must('ip', ['-n', SERVER_NS, 'link', 'set', 'veth-server', 'up']);
    ready = await startLauncher(path.join(dir, 'requests.jsonl'));
    await startClientDevice();
  });

  after(async () => {
    client.device?.kill('SIGTERM');
    if (server.launcher !== undefined) {
      server.launcher.kill('SIGTERM');
      const [code] = await server.exited;
      assert.strictEqual(code, 0, 'server-ns.sh ends cleanly on SIGTERM');
    }
    await run('ip', ['netns', 'del', SERVER_NS]);
    fs.rmSync(dir, { recursive: true, force: true });
  });

  it('reports the device it listens for', async () => {
    assert.deepStrictEqual(ready, {
      event: 'listening', address: '0.0.0.0', keyPort: 4000, peerPort: 8080, wgInterface: 'wg0',
      serverPublicKey: await server.command(['wg', 'show', 'wg0', 'public-key']), nodePort: '51820',
    });
    const [wg0] = JSON.parse(await must('ip', ['-n', SERVER_NS, '-j', 'address', 'show', 'dev', 'wg0']));
    assert.deepStrictEqual(wg0.addr_info.filter((a) => a.family === 'inet').map((a) => `${a.local}/${a.prefixlen}`),
      [`${SERVER_TUNNEL_ADDRESS}/24`]);
    assert.deepStrictEqual(await server.peers(), []);
  });

  it('add-peer installs the client on the device with the key derived for its UID', async () => {
    const agreement = await keyAgreement(SERVER_ADDRESS, ready.keyPort);
    uid = JSON.parse(agreement.reply.text).UID;
    presharedKey = agreement.presharedKey;
    const added = await request(SERVER_ADDRESS, ready.peerPort, 'POST', '/peer/add-peer',
      { headers: { 'Content-Type': 'application/json', token: 'jwt-1' }, body: peerBody(client.keys.publicKey, uid) });
    assert.strictEqual(added.status, 200, added.text);
    reply = JSON.parse(added.text);
    assert.deepStrictEqual(reply, {
      message: 'peer added', assignedIP: '10.8.0.2', podName: 'server-sim-0', nodePort: '51820',
      externalIP: SERVER_ADDRESS, serverPublicKey: ready.serverPublicKey,
    });
    const [peer, ...others] = await server.peers();
    assert.deepStrictEqual(others, []);
    assert.deepStrictEqual([peer.publicKey, peer.presharedKey, peer.allowedIPs],
      [client.keys.publicKey, presharedKey.toString('base64'), '10.8.0.2/32']);
    assert.deepStrictEqual(fs.readdirSync(server.tmp), [], 'the preshared key file is gone');

    await must('ip', ['address', 'add', `${reply.assignedIP}/24`, 'dev', CLIENT_DEVICE]);
    await must('ip', ['link', 'set', CLIENT_DEVICE, 'up']);
  });

  it('with any other preshared key no packet passes and no handshake completes', async () => {
    const otherKey = Buffer.from(presharedKey);
    otherKey[0] ^= 1;
    await client.setServerPeer(reply, otherKey);
    assert.strictEqual(await client.pingServer(), 'no answer');
    const [peer] = await server.peers();
    assert.strictEqual(peer.latestHandshake, '0');
  });

  it('with the derived preshared key packets pass both ways', async () => {
    await client.setServerPeer(reply, presharedKey);
    assert.strictEqual(await client.pingServer(), 'answered');
    assert.strictEqual(await pingVerdict(['nsenter', '-t', String(server.launcher.pid), '-n'], reply.assignedIP), 'answered');
    const [peer] = await server.peers();
    assert.notStrictEqual(peer.latestHandshake, '0');
    assert.match(peer.endpoint, new RegExp(`^${CLIENT_ADDRESS.replaceAll('.', '\\.')}:\\d+$`));
  });

  it('remove-peer takes the client off the device', async () => {
    const removed = await request(SERVER_ADDRESS, ready.peerPort, 'POST', '/peer/remove-peer',
      { headers: { 'Content-Type': 'application/json', token: 'jwt-1' }, body: peerBody(client.keys.publicKey, uid) });
    assert.deepStrictEqual([removed.status, JSON.parse(removed.text)], [200, { success: true, message: 'peer removed' }]);
    assert.deepStrictEqual(await server.peers(), []);
    assert.strictEqual(await client.pingServer(), 'no answer');
  });

  it('puts no key on the launcher\'s output', async () => {
    const serverPrivateKey = await server.command(['wg', 'show', 'wg0', 'private-key']);
    for (const secret of [presharedKey.toString('base64'), presharedKey.toString('hex'), serverPrivateKey]) {
      assert.ok(!server.output.includes(secret));
    }
  });
});

it('server-ns.sh without a namespace to run in sets up nothing and prints nothing', async () => {
  for (const [args, status] of [[[], 2], [['--kem-salt', SALT], 2], [['no-such-namespace', '--kem-salt', SALT], 255]]) {
    const result = await run(LAUNCHER, args);
    assert.deepStrictEqual([result.status, result.stdout], [status, ''], args.join(' '));
  }
});
