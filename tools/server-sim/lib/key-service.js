'use strict';
// The key service: hands out the server's ML-KEM-1024 encapsulation key, decapsulates the client's
// ciphertext, derives the WireGuard preshared key with HKDF-SHA-256 and names it with a fresh UID.
const crypto = require('node:crypto');
const { ml_kem1024 } = require('@noble/post-quantum/ml-kem');

const CIPHERTEXT_SIZE = 1568;
const STANDARD_BASE64 = /^(?:[A-Za-z0-9+/]{4})*(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?$/;

// The WireGuard preshared key of an ML-KEM shared secret: HKDF-SHA-256 with the salt and info
// texts as bytes, 32 bytes long.
function derivePresharedKey(sharedSecret, salt, info) {
  return Buffer.from(crypto.hkdfSync('sha256', sharedSecret, Buffer.from(salt), Buffer.from(info), 32));
}

// seed: optional 64-byte d||z; salt and info: the HKDF parameters as text; presharedKeys: the
// UID -> 32-byte key map shared with the peer service.
function createKeyService({ seed, salt, info, presharedKeys }) {
  const keys = ml_kem1024.keygen(seed === undefined ? new Uint8Array(crypto.randomBytes(64)) : seed);
  const publicKeyBase64 = Buffer.from(keys.publicKey).toString('base64');

  function acceptCiphertext(exchange) {
    const body = exchange.jsonObject();
    const text = body === undefined ? undefined : body.ciphertext;
    if (typeof text !== 'string' || !STANDARD_BASE64.test(text)) {
      exchange.reply(400, { error: 'body must be {"ciphertext": standard Base64}' });
      return;
    }
    const ciphertext = Buffer.from(text, 'base64');
    if (ciphertext.length !== CIPHERTEXT_SIZE) {
      exchange.reply(400, { error: `ciphertext must be ${CIPHERTEXT_SIZE} bytes, got ${ciphertext.length}` });
      return;
    }
    const sharedSecret = ml_kem1024.decapsulate(new Uint8Array(ciphertext), keys.secretKey);
    const presharedKey = derivePresharedKey(sharedSecret, salt, info);
    sharedSecret.fill(0);
    const uid = crypto.randomUUID();
    presharedKeys.set(uid, presharedKey);
    exchange.extra = {
      uid,
      presharedKeyHex: presharedKey.toString('hex'),
      presharedKeyBase64: presharedKey.toString('base64'),
    };
    exchange.reply(200, { UID: uid });
  }

  function handle(exchange) {
    if (exchange.method === 'HEAD') return exchange.reply(200);
    switch (`${exchange.method} ${exchange.path}`) {
      case 'GET /kem/public-key':
        return exchange.reply(200, { serverPK: publicKeyBase64 });
      case 'POST /kem/ciphertext':
        return acceptCiphertext(exchange);
      default:
        return exchange.reply(404, { error: 'not found' });
    }
  }

  return { handle, publicKey: keys.publicKey };
}

module.exports = { createKeyService, derivePresharedKey };
