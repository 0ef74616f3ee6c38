'use strict';
// The peer service: admits a client's WireGuard key under the UID of its key agreement, with the
// preshared key derived for that UID, and removes it again; the db-call notices are only recorded.

const WIREGUARD_KEY = /^[A-Za-z0-9+/]{42}[AEIMQUYcgkosw048]=$/;  // 32 bytes in standard Base64

// backend: a peer backend (peer-backend.js, wireguard-backend.js), which also gives the server
// public key and node port of the add-peer reply; presharedKeys: the UID map of the key service;
// node: { externalIp, podName, tunnelNetwork } for the rest of the reply.
function createPeerService({ backend, presharedKeys, node }) {
  const networkPrefix = node.tunnelNetwork.replace(/\.0$/, '.');
  const addresses = new Map();  // client public key -> tunnel address, kept across re-adds

  function addressFor(publicKey) {
    if (!addresses.has(publicKey)) {
      const host = addresses.size + 2;
      if (host > 254) throw new Error('tunnel network exhausted');
      addresses.set(publicKey, `${networkPrefix}${host}`);
    }
    return addresses.get(publicKey);
  }

  // The body's clientPublicKey and uid, or a reply already sent.
  function peerRequest(exchange) {
    const body = exchange.jsonObject();
    if (body === undefined) {
      exchange.reply(400, { message: 'invalid JSON body' });
      return undefined;
    }
    if (typeof body.clientPublicKey !== 'string' || !WIREGUARD_KEY.test(body.clientPublicKey)) {
      exchange.reply(400, { message: 'invalid clientPublicKey' });
      return undefined;
    }
    return { publicKey: body.clientPublicKey, uid: typeof body.uid === 'string' ? body.uid : '' };
  }

  async function addPeer(exchange) {
    const request = peerRequest(exchange);
    if (request === undefined) return;
    const presharedKey = presharedKeys.get(request.uid);
    if (presharedKey === undefined) {
      exchange.reply(404, { message: 'unknown uid' });
      return;
    }
    const assignedIP = addressFor(request.publicKey);
    await backend.addPeer({ publicKey: request.publicKey, presharedKey, allowedIP: assignedIP });
    const { serverPublicKey, nodePort } = await backend.endpoint();
    exchange.reply(200, {
      message: 'peer added',
      assignedIP,
      podName: node.podName,
      nodePort,
      externalIP: node.externalIp,
      serverPublicKey,
    });
  }

  async function removePeer(exchange) {
    const request = peerRequest(exchange);
    if (request === undefined) return;
    if (!(await backend.removePeer(request.publicKey))) {
      exchange.reply(404, { success: false, message: 'peer not found' });
      return;
    }
    presharedKeys.delete(request.uid);
    exchange.reply(200, { success: true, message: 'peer removed' });
  }

  async function handle(exchange) {
    switch (`${exchange.method} ${exchange.path}`) {
      case 'POST /peer/add-peer':
        return addPeer(exchange);
      case 'POST /peer/remove-peer':
        return removePeer(exchange);
      case 'POST /peer/add-peer-db-call':
      case 'POST /peer/remove-peer-db-call':
        return exchange.reply(200, { message: 'recorded' });
      default:
        return exchange.reply(404, { message: 'not found' });
    }
  }

  return { handle };
}

module.exports = { createPeerService };
