'use strict';
// The server's WireGuard side of the peer service. This backend keeps the peers in memory; one that
// drives a real WireGuard device (for example `wg set IFACE peer KEY preshared-key FILE allowed-ips
// IP/32`, and `peer KEY remove`) implements the same three asynchronous calls and is passed to
// createPeerService instead.
class MemoryPeerBackend {
  constructor() {
    this.byPublicKey = new Map();
  }

  // peer: { publicKey (Base64), presharedKey (Buffer), allowedIP (text) }
  async addPeer(peer) {
    this.byPublicKey.set(peer.publicKey, peer);
  }

  // Resolves to true when the peer existed.
  async removePeer(publicKey) {
    return this.byPublicKey.delete(publicKey);
  }

  async peers() {
    return [...this.byPublicKey.values()];
  }
}

module.exports = { MemoryPeerBackend };
