'use strict';
// The server's WireGuard side of the peer service, held in memory: the add-peer reply carries the
// endpoint values it was given. wireguard-backend.js implements the same calls on a real device.
class MemoryPeerBackend {
  // endpoint: { serverPublicKey (Base64), nodePort (text) }
  constructor(endpoint) {
    this.values = endpoint;
    this.byPublicKey = new Map();
  }

  // Resolves to { serverPublicKey, nodePort }, the values of the add-peer reply.
  async endpoint() {
    return this.values;
  }

  // peer: { publicKey (Base64), presharedKey (Buffer), allowedIP (text) }
  async addPeer(peer) {
    this.byPublicKey.set(peer.publicKey, peer);
  }

  // Resolves to true when the peer existed.
  async removePeer(publicKey) {
    return this.byPublicKey.delete(publicKey);
  }
}

module.exports = { MemoryPeerBackend };
