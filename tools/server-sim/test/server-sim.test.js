'use strict';
// server-sim as its clients meet it: a real process on loopback, real HTTP, its record file.
const assert = require('node:assert');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');
const { test } = require('node:test');
const { ml_kem1024 } = require('@noble/post-quantum/ml-kem');
const client = require('./client');

const SCRIPT = path.join(__dirname, '..', 'server-sim.js');
const CLIENT_KEY = client.wireGuardKeyPair().publicKey;
const { SALT, INFO, peerBody } = client;

// Starts server-sim on loopback with free ports; resolves once it listens.
async function startServerSim(t, extraArgs = []) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'server-sim-test-'));
  const record = path.join(dir, 'requests.jsonl');
  const child = spawn(process.execPath, [SCRIPT, '--kem-salt', SALT, '--kem-info', INFO, '--record', record,
    '--listen', '127.0.0.1', '--key-port', '0', '--peer-port', '0', ...extraArgs], { stdio: ['ignore', 'pipe', 'inherit'] });
  t.after(() => {
    child.kill('SIGTERM');
    fs.rmSync(dir, { recursive: true, force: true });
  });
  const [line] = await Promise.race([
    require('node:events').once(readline.createInterface({ input: child.stdout }), 'line'),
    new Promise((_, reject) => child.once('exit', (code) => reject(new Error(`server-sim exited with ${code}`)))),
  ]);
  const ready = JSON.parse(line);
  assert.strictEqual(ready.event, 'listening');
  return { ...ready, records: () => fs.readFileSync(record, 'utf8').trim().split('\n').map((l) => JSON.parse(l)) };
}

const request = (port, ...rest) => client.request('127.0.0.1', port, ...rest);
const handshake = (sim, token) => client.keyAgreement('127.0.0.1', sim.keyPort, token);

test('key agreement derives the preshared key that the record shows', async (t) => {
  const sim = await startServerSim(t);
  const { reply, body, presharedKey } = await handshake(sim);
  assert.strictEqual(reply.status, 200);
  const { UID } = JSON.parse(reply.text);
  assert.match(UID, /^[0-9a-f-]{36}$/);

  const [get, post] = sim.records();
  assert.deepStrictEqual([get.service, get.method, get.path, get.headers.token, get.status], ['key', 'GET', '/kem/public-key', 'jwt-1', 200]);
  assert.deepStrictEqual([post.method, post.path, post.body, post.status, post.uid], ['POST', '/kem/ciphertext', body, 200, UID]);
  assert.strictEqual(post.headers['content-type'], undefined);
  assert.strictEqual(post.presharedKeyHex, presharedKey.toString('hex'));
  assert.strictEqual(post.presharedKeyBase64, presharedKey.toString('base64'));
  assert.strictEqual(JSON.parse(post.reply).UID, UID);
});

test('each key agreement gets its own UID and key', async (t) => {
  const sim = await startServerSim(t);
  const first = await handshake(sim);
  const second = await handshake(sim);
  assert.notStrictEqual(JSON.parse(first.reply.text).UID, JSON.parse(second.reply.text).UID);
  assert.notStrictEqual(first.presharedKey.toString('hex'), second.presharedKey.toString('hex'));
});

test('ciphertext replies refuse malformed bodies', async (t) => {
  const sim = await startServerSim(t);
  const cases = [
    ['not JSON', 'ciphertext', 400],
    ['JSON array', '[]', 400],
    ['missing member', '{}', 400],
    ['number', '{"ciphertext": 5}', 400],
    ['not Base64', '{"ciphertext": "@@@@"}', 400],
    ['1567 bytes', JSON.stringify({ ciphertext: Buffer.alloc(1567).toString('base64') }), 400],
    ['1569 bytes', JSON.stringify({ ciphertext: Buffer.alloc(1569).toString('base64') }), 400],
  ];
  for (const [name, body, status] of cases) {
    const reply = await request(sim.keyPort, 'POST', '/kem/ciphertext', { body });
    assert.strictEqual(reply.status, status, name);
    assert.ok(JSON.parse(reply.text).error, name);
  }
  assert.strictEqual(sim.records().filter((r) => r.uid !== undefined).length, 0);
});

test('HEAD is answered on any path of the key service', async (t) => {
  const sim = await startServerSim(t, ['--require-token', 'secret-token']);
  for (const urlPath of ['/', '/kem/public-key', '/anything/else']) {
    const reply = await request(sim.keyPort, 'HEAD', urlPath);
    assert.strictEqual(reply.status, 200, urlPath);
    assert.strictEqual(reply.text, '');
  }
  assert.deepStrictEqual(sim.records().map((r) => r.method), ['HEAD', 'HEAD', 'HEAD']);
});

test('a required token is enforced on both services', async (t) => {
  const sim = await startServerSim(t, ['--require-token', 'secret-token']);
  assert.strictEqual((await request(sim.keyPort, 'GET', '/kem/public-key')).status, 401);
  assert.strictEqual((await request(sim.keyPort, 'GET', '/kem/public-key', { headers: { token: 'other' } })).status, 401);
  assert.strictEqual((await request(sim.peerPort, 'POST', '/peer/add-peer', { body: peerBody(CLIENT_KEY, 'u') })).status, 401);
  const { reply } = await handshake(sim, 'secret-token');
  assert.strictEqual(reply.status, 200);
});

test('a fixed seed gives the encapsulation key noble derives from it', async (t) => {
  const seed = Buffer.alloc(64, 7);
  const sim = await startServerSim(t, ['--kem-seed', seed.toString('hex')]);
  const reply = await request(sim.keyPort, 'GET', '/kem/public-key');
  const expected = ml_kem1024.keygen(new Uint8Array(seed)).publicKey;
  assert.strictEqual(JSON.parse(reply.text).serverPK, Buffer.from(expected).toString('base64'));
});

test('peer service adds and removes a peer under its UID and records the notices', async (t) => {
  const sim = await startServerSim(t, ['--server-public-key', 'SERVERKEY', '--external-ip', '198.51.100.4',
    '--node-port', '51999', '--pod-name', 'pod-a', '--tunnel-network', '10.9.0.0']);
  const uid = JSON.parse((await handshake(sim)).reply.text).UID;

  const headers = { 'Content-Type': 'application/json', token: 'jwt-1' };
  const added = await request(sim.peerPort, 'POST', '/peer/add-peer', { headers, body: peerBody(CLIENT_KEY, uid) });
  assert.strictEqual(added.status, 200);
  assert.deepStrictEqual(JSON.parse(added.text), {
    message: 'peer added', assignedIP: '10.9.0.2', podName: 'pod-a', nodePort: '51999', externalIP: '198.51.100.4',
    serverPublicKey: 'SERVERKEY',
  });
  const again = await request(sim.peerPort, 'POST', '/peer/add-peer', { headers, body: peerBody(CLIENT_KEY, uid) });
  assert.strictEqual(JSON.parse(again.text).assignedIP, '10.9.0.2');

  for (const kind of ['add', 'remove']) {
    const notice = await request(sim.peerPort, 'POST', `/peer/${kind}-peer-db-call`, { headers, body: peerBody(CLIENT_KEY, uid) });
    assert.strictEqual(notice.status, 200, kind);
  }

  const removeBody = `{\n        "clientPublicKey": "${CLIENT_KEY}",\n        "podName": "pod-a",\n\t\t"uid": "${uid}"\n    }`;
  const removed = await request(sim.peerPort, 'POST', '/peer/remove-peer', { headers, body: removeBody });
  assert.deepStrictEqual([removed.status, JSON.parse(removed.text)], [200, { success: true, message: 'peer removed' }]);
  const removedAgain = await request(sim.peerPort, 'POST', '/peer/remove-peer', { headers, body: peerBody(CLIENT_KEY, uid) });
  assert.deepStrictEqual([removedAgain.status, JSON.parse(removedAgain.text)], [404, { success: false, message: 'peer not found' }]);
  // The UID's key went with the peer.
  const readded = await request(sim.peerPort, 'POST', '/peer/add-peer', { headers, body: peerBody(CLIENT_KEY, uid) });
  assert.strictEqual(readded.status, 404);

  const peerRecords = sim.records().filter((r) => r.service === 'peer');
  assert.deepStrictEqual(peerRecords.map((r) => r.path), ['/peer/add-peer', '/peer/add-peer', '/peer/add-peer-db-call',
    '/peer/remove-peer-db-call', '/peer/remove-peer', '/peer/remove-peer', '/peer/add-peer']);
  assert.strictEqual(peerRecords[0].body, peerBody(CLIENT_KEY, uid));
  assert.strictEqual(peerRecords[4].body, removeBody);
  assert.strictEqual(peerRecords[0].headers['content-type'], 'application/json');
  assert.strictEqual(peerRecords[0].headers.token, 'jwt-1');
});

test('add-peer refuses unknown UIDs and malformed keys', async (t) => {
  const sim = await startServerSim(t);
  const uid = JSON.parse((await handshake(sim)).reply.text).UID;
  const cases = [
    ['unknown uid', peerBody(CLIENT_KEY, 'no-such-uid'), 404, 'unknown uid'],
    ['key of 31 bytes', peerBody(Buffer.alloc(31).toString('base64'), uid), 400, 'invalid clientPublicKey'],
    ['key not Base64', peerBody('x'.repeat(44), uid), 400, 'invalid clientPublicKey'],
    ['not JSON', '{"clientPublicKey": ', 400, 'invalid JSON body'],
  ];
  for (const [name, body, status, message] of cases) {
    const reply = await request(sim.peerPort, 'POST', '/peer/add-peer', { body });
    assert.deepStrictEqual([reply.status, JSON.parse(reply.text).message], [status, message], name);
  }
});

test('bad command lines end with status 2', async () => {
  for (const args of [[], ['--kem-salt', 's', '--kem-info', 'i'], ['--kem-salt', 's', '--kem-info', 'i', '--record', '/dev/null', '--bogus', '1'],
    ['--kem-salt', 's', '--kem-info', 'i', '--record', '/dev/null', '--kem-seed', 'abcd'],
    ['--kem-salt', 's', '--kem-info', 'i', '--record', '/dev/null', '--wg-interface', '-wg0'],
    ['--kem-salt', 's', '--kem-info', 'i', '--record', '/dev/null', '--wg-interface', 'wg0', '--node-port', '51820'],
    ['--kem-salt', 's', '--kem-info', 'i', '--record', '/dev/null', '--wg-interface', 'wg0', '--server-public-key', CLIENT_KEY]]) {
    const child = spawn(process.execPath, [SCRIPT, ...args], { stdio: 'ignore' });
    const [code] = await require('node:events').once(child, 'exit');
    assert.strictEqual(code, 2, args.join(' '));
  }
});

test('a WireGuard interface that wg cannot reach ends it with status 1', async () => {
  const child = spawn(process.execPath, [SCRIPT, '--kem-salt', 's', '--kem-info', 'i', '--record', '/dev/null',
    '--listen', '127.0.0.1', '--key-port', '0', '--peer-port', '0', '--wg-interface', 'no-such-wg9'], { stdio: ['ignore', 'pipe', 'pipe'] });
  let stdout = '';
  let stderr = '';
  child.stdout.on('data', (c) => { stdout += c; });
  child.stderr.on('data', (c) => { stderr += c; });
  const [code] = await require('node:events').once(child, 'close');  // after the output
  assert.strictEqual(code, 1);
  assert.strictEqual(stdout, '');
  assert.match(stderr, /^server-sim: cannot use WireGuard interface no-such-wg9: wg show no-such-wg9 failed: /);
});
