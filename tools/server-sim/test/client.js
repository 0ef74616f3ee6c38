'use strict';
// The client's side of the exchange with server-sim, for the tests: HTTP requests, the key
// agreement with noble as the client's ML-KEM and node's HKDF, the peer service's body, and
// WireGuard key pairs.
const assert = require('node:assert');
const crypto = require('node:crypto');
const http = require('node:http');
const { ml_kem1024 } = require('@noble/post-quantum/ml-kem');

// The client's config::KEMSalt and config::KEMInfo.
const SALT = 'orvo-kem-psk-salt';
const INFO = 'orvo-wg-psk-v01';

function request(host, port, method, urlPath, { headers = {}, body } = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host, port, method, path: urlPath, headers }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, text: Buffer.concat(chunks).toString('utf8') }));
    });
    req.on('error', reject);
    req.end(body);
  });
}

// Resolves to the ciphertext reply, the body sent and the preshared key the client derives.
async function keyAgreement(host, keyPort, token = 'jwt-1') {
  const publicKeyReply = await request(host, keyPort, 'GET', '/kem/public-key', { headers: { token } });
  assert.strictEqual(publicKeyReply.status, 200);
  const serverPK = Buffer.from(JSON.parse(publicKeyReply.text).serverPK, 'base64');
  assert.strictEqual(serverPK.length, 1568);
  const { cipherText, sharedSecret } = ml_kem1024.encapsulate(new Uint8Array(serverPK));
  const body = JSON.stringify({ ciphertext: Buffer.from(cipherText).toString('base64') });
  const reply = await request(host, keyPort, 'POST', '/kem/ciphertext', { headers: { token }, body });
  const presharedKey = Buffer.from(crypto.hkdfSync('sha256', sharedSecret, Buffer.from(SALT), Buffer.from(INFO), 32));
  return { reply, body, presharedKey };
}

// The two-field body the client sends to the peer service and its notices.
const peerBody = (key, uid) => `{\n        "clientPublicKey": "${key}",\n\t\t"uid": "${uid}"\n    }`;

// A fresh X25519 key pair as WireGuard writes it: 32 raw bytes each, standard Base64.
function wireGuardKeyPair() {
  const { publicKey, privateKey } = crypto.generateKeyPairSync('x25519');
  // The raw keys are the last 32 bytes of their DER encodings.
  return {
    privateKey: privateKey.export({ type: 'pkcs8', format: 'der' }).subarray(-32).toString('base64'),
    publicKey: publicKey.export({ type: 'spki', format: 'der' }).subarray(-32).toString('base64'),
  };
}

module.exports = { SALT, INFO, request, keyAgreement, peerBody, wireGuardKeyPair };
