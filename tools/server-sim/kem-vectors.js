'use strict';
// Answers ML-KEM-1024 requests with @noble/post-quantum, and preshared-key derivations with the key
// service's own code, one JSON object per line in and out, so that a test can check our
// implementation against independent ones byte for byte.
//
//   {"op":"keygen-encapsulate","d":hex,"z":hex,"m":hex} -> {"ek":hex,"dk":hex,"ct":hex,"ss":hex}
//   {"op":"encapsulate","ek":hex,"m":hex}               -> {"ct":hex,"ss":hex} or {"error":text}
//   {"op":"decapsulate","dk":hex,"ct":hex}              -> {"ss":hex} or {"error":text}
//   {"op":"derive-psk","ss":hex,"salt":text,"info":text} -> {"psk":hex}
const readline = require('node:readline');
const { ml_kem1024 } = require('@noble/post-quantum/ml-kem');
const { derivePresharedKey } = require('./lib/key-service');

const hex = (bytes) => Buffer.from(bytes).toString('hex');
const bytes = (text) => new Uint8Array(Buffer.from(text, 'hex'));

function answer(request) {
  switch (request.op) {
    case 'keygen-encapsulate': {
      const seed = new Uint8Array([...bytes(request.d), ...bytes(request.z)]);
      const { publicKey, secretKey } = ml_kem1024.keygen(seed);
      const { cipherText, sharedSecret } = ml_kem1024.encapsulate(publicKey, bytes(request.m));
      return { ek: hex(publicKey), dk: hex(secretKey), ct: hex(cipherText), ss: hex(sharedSecret) };
    }
    case 'encapsulate': {
      const { cipherText, sharedSecret } = ml_kem1024.encapsulate(bytes(request.ek), bytes(request.m));
      return { ct: hex(cipherText), ss: hex(sharedSecret) };
    }
    case 'decapsulate':
      return { ss: hex(ml_kem1024.decapsulate(bytes(request.ct), bytes(request.dk))) };
    case 'derive-psk':
      return { psk: hex(derivePresharedKey(bytes(request.ss), request.salt, request.info)) };
    default:
      throw new Error(`unknown op ${request.op}`);
  }
}

const lines = readline.createInterface({ input: process.stdin, crlfDelay: Infinity });
lines.on('line', (line) => {
  if (line.trim() === '') return;
  let reply;
  try {
    reply = answer(JSON.parse(line));
  } catch (err) {
    reply = { error: String(err.message || err) };
  }
  process.stdout.write(`${JSON.stringify(reply)}\n`);
});
