'use strict';
// One request and its reply: reads the body, checks the token, replies with JSON and records the
// whole exchange. Services write handlers of the form (exchange) => void | Promise<void>.

const MAX_BODY = 1 << 20;

class Exchange {
  constructor(service, req, res, recorder) {
    this.service = service;
    this.req = req;
    this.res = res;
    this.recorder = recorder;
    this.body = '';
    this.extra = {};  // fields a handler adds to the record
    this.arrived = new Date().toISOString();  // the record's "time" is when the reply leaves
  }

  get method() {
    return this.req.method;
  }

  get path() {
    return this.req.url.split('?')[0];
  }

  async readBody() {
    const chunks = [];
    let size = 0;
    for await (const chunk of this.req) {
      size += chunk.length;
      if (size > MAX_BODY) throw new Error('request body too large');
      chunks.push(chunk);
    }
    this.body = Buffer.concat(chunks).toString('utf8');
  }

  // The body parsed as a JSON object, or undefined when it is not one.
  jsonObject() {
    try {
      const value = JSON.parse(this.body);
      return value !== null && typeof value === 'object' && !Array.isArray(value) ? value : undefined;
    } catch {
      return undefined;
    }
  }

  reply(status, object) {
    const text = object === undefined ? '' : JSON.stringify(object);
    this.recorder.record({
      arrived: this.arrived,
      service: this.service,
      method: this.req.method,
      path: this.req.url,
      headers: this.req.headers,
      body: this.body,
      status,
      reply: text,
      ...this.extra,
    });
    const headers = object === undefined ? {} : { 'Content-Type': 'application/json' };
    this.res.writeHead(status, { ...headers, 'Content-Length': Buffer.byteLength(text) });
    this.res.end(this.req.method === 'HEAD' ? undefined : text);
  }
}

// An HTTP request listener for a service: requireToken (or undefined) and handle(exchange).
function serve(service, recorder, requireToken, handle) {
  return async (req, res) => {
    const exchange = new Exchange(service, req, res, recorder);
    try {
      await exchange.readBody();
      // HEAD is the latency probe, which sends no token.
      if (requireToken !== undefined && req.method !== 'HEAD' && req.headers.token !== requireToken) {
        exchange.reply(401, { message: 'invalid token' });
        return;
      }
      await handle(exchange);
    } catch (err) {
      if (!res.headersSent) exchange.reply(500, { message: String(err.message || err) });
    }
  };
}

module.exports = { serve };
