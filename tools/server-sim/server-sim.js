'use strict';
// server-sim: the outside of a VPN server for tests and the demo. One process runs the key service
// and the peer service, sharing one UID -> preshared key map, and records every request.
const crypto = require('node:crypto');
const http = require('node:http');

const { serve } = require('./lib/http-exchange');
const { createKeyService } = require('./lib/key-service');
const { parseOptions, USAGE } = require('./lib/options');
const { MemoryPeerBackend } = require('./lib/peer-backend');
const { createPeerService } = require('./lib/peer-service');
const { Recorder } = require('./lib/recorder');
const { WireGuardPeerBackend } = require('./lib/wireguard-backend');

function freshWireGuardPublicKey() {
  const { publicKey } = crypto.generateKeyPairSync('x25519');
  // The raw key is the last 32 bytes of the DER SubjectPublicKeyInfo.
  return publicKey.export({ type: 'spki', format: 'der' }).subarray(-32).toString('base64');
}

// The backend the options ask for, and the device's values that the listening line adds.
async function openPeerBackend(options) {
  if (options.wgInterface === undefined) {
    const endpoint = { serverPublicKey: options.serverPublicKey ?? freshWireGuardPublicKey(), nodePort: options.nodePort };
    return { backend: new MemoryPeerBackend(endpoint), device: {} };
  }
  const backend = new WireGuardPeerBackend(options.wgInterface);
  return { backend, device: { wgInterface: options.wgInterface, ...(await backend.endpoint()) } };
}

function listen(server, port, address) {
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, address, () => resolve(server.address().port));
  });
}

async function main() {
  let options;
  try {
    options = parseOptions(process.argv.slice(2));
  } catch (err) {
    process.stderr.write(`server-sim: ${err.message}\n${USAGE}\n`);
    process.exit(2);
  }

  let backend;
  let device;
  try {
    ({ backend, device } = await openPeerBackend(options));
  } catch (err) {
    process.stderr.write(`server-sim: cannot use WireGuard interface ${options.wgInterface}: ${err.message}\n`);
    process.exit(1);
  }

  const recorder = new Recorder(options.record);
  const presharedKeys = new Map();
  const keyService = createKeyService({
    seed: options.kemSeed === undefined ? undefined : new Uint8Array(Buffer.from(options.kemSeed, 'hex')),
    salt: options.kemSalt,
    info: options.kemInfo,
    presharedKeys,
  });
  const peerService = createPeerService({
    backend,
    presharedKeys,
    node: {
      externalIp: options.externalIp,
      podName: options.podName,
      tunnelNetwork: options.tunnelNetwork,
    },
  });

  const servers = [
    http.createServer(serve('key', recorder, options.requireToken, keyService.handle)),
    http.createServer(serve('peer', recorder, options.requireToken, peerService.handle)),
  ];
  let keyPort;
  let peerPort;
  try {
    keyPort = await listen(servers[0], options.keyPort, options.listen);
    peerPort = await listen(servers[1], options.peerPort, options.listen);
  } catch (err) {
    process.stderr.write(`server-sim: cannot listen: ${err.message}\n`);
    process.exit(1);
  }
  process.stdout.write(`${JSON.stringify({ event: 'listening', address: options.listen, keyPort, peerPort, ...device })}\n`);

  const stop = () => {
    for (const server of servers) {
      server.close();
      if (server.closeAllConnections) server.closeAllConnections();
    }
    recorder.close();
    process.exit(0);
  };
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
}

main();
