'use strict';
// The peer service's backend on a real WireGuard device, driven with wg(8): each admitted client
// becomes a peer of the device with the preshared key derived for its UID, so a client holding any
// other key completes no handshake and no packet passes.
const { execFile } = require('node:child_process');
const fs = require('node:fs/promises');
const os = require('node:os');
const path = require('node:path');

const WG_TIME_LIMIT_MS = 10000;

class WireGuardPeerBackend {
  constructor(iface) {
    this.iface = iface;
  }

  // wg with an argument vector, never a shell.
  wg(args) {
    return new Promise((resolve, reject) => {
      execFile('wg', args, { timeout: WG_TIME_LIMIT_MS }, (err, stdout, stderr) => {
        if (err) reject(new Error(`wg ${args[0]} ${this.iface} failed: ${stderr.trim() || err.message}`));
        else resolve(stdout.trim());
      });
    });
  }

  // The device's public key and listen port, read afresh for every reply.
  async endpoint() {
    const serverPublicKey = await this.wg(['show', this.iface, 'public-key']);
    if (serverPublicKey === '(none)') throw new Error(`${this.iface} has no private key`);
    const nodePort = await this.wg(['show', this.iface, 'listen-port']);
    return { serverPublicKey, nodePort };
  }

  // wg takes keys only from files, and node's child pipes are sockets, which wg cannot open as
  // /dev/stdin: the preshared key lies in a file of its own, readable by its owner only, for the
  // moment of the call.
  async addPeer({ publicKey, presharedKey, allowedIP }) {
    const dir = await fs.mkdtemp(path.join(os.tmpdir(), 'server-sim-psk-'));
    try {
      const keyFile = path.join(dir, 'preshared.key');
      await fs.writeFile(keyFile, `${presharedKey.toString('base64')}\n`, { mode: 0o600, flag: 'wx' });
      await this.wg(['set', this.iface, 'peer', publicKey, 'preshared-key', keyFile, 'allowed-ips', `${allowedIP}/32`]);
    } finally {
      await fs.rm(dir, { recursive: true, force: true });
    }
  }

  // Resolves to true when the peer existed.
  async removePeer(publicKey) {
    const peers = (await this.wg(['show', this.iface, 'peers'])).split('\n');
    if (!peers.includes(publicKey)) return false;
    await this.wg(['set', this.iface, 'peer', publicKey, 'remove']);
    return true;
  }
}

module.exports = { WireGuardPeerBackend };
