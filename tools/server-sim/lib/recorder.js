'use strict';
// Appends one JSON object per line to the record file, synchronously, so that a request's line is
// in the file before its reply leaves: a test that holds the reply can read the record.
const fs = require('node:fs');

class Recorder {
  constructor(path) {
    // The records hold preshared keys: readable by the owner only.
    this.fd = fs.openSync(path, 'a', 0o600);
  }

  record(entry) {
    fs.writeSync(this.fd, `${JSON.stringify({ time: new Date().toISOString(), ...entry })}\n`);
  }

  close() {
    fs.closeSync(this.fd);
  }
}

module.exports = { Recorder };
