'use strict';
// Command-line options of server-sim: "--name value" pairs.

const USAGE = `usage: node server-sim.js --kem-salt TEXT --kem-info TEXT --record FILE [options]
  --kem-salt TEXT           HKDF salt for the preshared key (the client's config::KEMSalt)
  --kem-info TEXT           HKDF info label for the preshared key (the client's config::KEMInfo)
  --record FILE             append one JSON line per request to FILE
  --listen ADDRESS          address both services listen on (default 0.0.0.0)
  --key-port PORT           key service port (default 4000; 0 picks a free port)
  --peer-port PORT          peer service port (default 8080; 0 picks a free port)
  --kem-seed HEX            64-byte ML-KEM key generation seed d||z in hex (default: random)
  --require-token TOKEN     answer 401 to requests whose "token" header differs (default: any token)
  --wg-interface NAME       install the peers on this WireGuard interface with wg(8); add-peer
                            then answers with its public key and listen port (default: peers are
                            only held in memory)
  --server-public-key B64   WireGuard public key that add-peer returns (default: a fresh X25519 key;
                            not with --wg-interface)
  --external-ip ADDRESS     WireGuard endpoint address that add-peer returns (default: the listen
                            address, or 127.0.0.1 when listening on all addresses)
  --node-port PORT          WireGuard endpoint port that add-peer returns (default 51820; not with
                            --wg-interface)
  --pod-name NAME           pod name that add-peer returns (default server-sim-0)
  --tunnel-network A.B.C.0  /24 from which client tunnel addresses are assigned, .2 upwards
                            (default 10.8.0.0)`;

const DEFAULTS = {
  listen: '0.0.0.0',
  keyPort: '4000',
  peerPort: '8080',
  podName: 'server-sim-0',
  tunnelNetwork: '10.8.0.0',
};
const REQUIRED = ['kemSalt', 'kemInfo', 'record'];
// What the in-memory backend answers in place of a device's own values.
const DEVICE_VALUES = ['serverPublicKey', 'nodePort'];
// A Linux interface name that wg(8) cannot mistake for an option.
const INTERFACE_NAME = /^[A-Za-z0-9_.][A-Za-z0-9_.-]{0,14}$/;

const camel = (flag) => flag.replace(/-([a-z])/g, (_, c) => c.toUpperCase());
const flagName = (name) => name.replace(/[A-Z]/g, (c) => `-${c.toLowerCase()}`);

function parsePort(name, text) {
  const port = Number(text);
  if (!/^\d+$/.test(text) || port > 65535) throw new Error(`--${name}: not a port: ${text}`);
  return port;
}

// Returns the options, or throws an Error whose message says what is wrong.
function parseOptions(argv) {
  const known = new Set([...Object.keys(DEFAULTS), ...REQUIRED, ...DEVICE_VALUES, 'kemSeed', 'requireToken',
    'externalIp', 'wgInterface']);
  const options = { ...DEFAULTS };
  for (let i = 0; i < argv.length; i += 2) {
    const flag = argv[i];
    if (!flag.startsWith('--') || !known.has(camel(flag.slice(2)))) throw new Error(`unknown option ${flag}`);
    if (i + 1 >= argv.length) throw new Error(`${flag} needs a value`);
    options[camel(flag.slice(2))] = argv[i + 1];
  }
  for (const name of REQUIRED) {
    if (options[name] === undefined) throw new Error(`missing --${flagName(name)}`);
  }
  options.keyPort = parsePort('key-port', options.keyPort);
  options.peerPort = parsePort('peer-port', options.peerPort);
  if (options.wgInterface === undefined) {
    options.nodePort ??= '51820';
    parsePort('node-port', options.nodePort);
  } else {
    if (!INTERFACE_NAME.test(options.wgInterface)) throw new Error(`--wg-interface: not an interface name: ${options.wgInterface}`);
    for (const name of DEVICE_VALUES) {
      if (options[name] !== undefined) throw new Error(`--${flagName(name)} cannot go with --wg-interface: the device has its own`);
    }
  }
  if (options.kemSeed !== undefined && !/^[0-9a-fA-F]{128}$/.test(options.kemSeed)) {
    throw new Error('--kem-seed: want 128 hexadecimal digits');
  }
  if (!/^\d+\.\d+\.\d+\.0$/.test(options.tunnelNetwork)) throw new Error('--tunnel-network: want A.B.C.0');
  if (options.externalIp === undefined) {
    options.externalIp = options.listen === '0.0.0.0' || options.listen === '::' ? '127.0.0.1' : options.listen;
  }
  return options;
}

module.exports = { parseOptions, USAGE };
