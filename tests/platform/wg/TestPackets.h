#pragma once
// IP packets for tests: UDP over IPv4 or IPv6 with valid checksums.
#include <arpa/inet.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

namespace wgtest {

inline std::uint16_t InternetChecksum(std::span<const std::uint8_t> data, std::uint32_t sum = 0) {
  for (std::size_t i = 0; i + 1 < data.size(); i += 2) sum += static_cast<std::uint32_t>(data[i] << 8 | data[i + 1]);
  if (data.size() % 2 != 0) sum += static_cast<std::uint32_t>(data.back() << 8);
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum);
}

inline void Put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 8);
  p[1] = static_cast<std::uint8_t>(v);
}

inline std::vector<std::uint8_t> UdpPacket(const char* source, const char* destination, std::uint16_t sourcePort,
                                           std::uint16_t destinationPort, std::span<const std::uint8_t> payload) {
  std::uint8_t src[16];
  std::uint8_t dst[16];
  const bool v4 = inet_pton(AF_INET, source, src) == 1;
  if (v4 ? inet_pton(AF_INET, destination, dst) != 1
         : (inet_pton(AF_INET6, source, src) != 1 || inet_pton(AF_INET6, destination, dst) != 1)) {
    throw std::invalid_argument("bad address");
  }
  const std::size_t addrLen = v4 ? 4 : 16;
  const std::size_t header = v4 ? 20 : 40;
  const std::size_t udpLen = 8 + payload.size();
  std::vector<std::uint8_t> p(header + udpLen);
  if (v4) {
    p[0] = 0x45;
    Put16(&p[2], static_cast<std::uint16_t>(p.size()));
    p[8] = 64;
    p[9] = 17;
    std::copy_n(src, 4, &p[12]);
    std::copy_n(dst, 4, &p[16]);
    Put16(&p[10], InternetChecksum({p.data(), 20}));
  } else {
    p[0] = 0x60;
    Put16(&p[4], static_cast<std::uint16_t>(udpLen));
    p[6] = 17;
    p[7] = 64;
    std::copy_n(src, 16, &p[8]);
    std::copy_n(dst, 16, &p[24]);
  }
  std::uint8_t* udp = &p[header];
  Put16(udp, sourcePort);
  Put16(udp + 2, destinationPort);
  Put16(udp + 4, static_cast<std::uint16_t>(udpLen));
  std::copy(payload.begin(), payload.end(), udp + 8);
  // Pseudo-header sum: addresses, protocol, UDP length.
  std::uint32_t sum = 17 + static_cast<std::uint32_t>(udpLen);
  for (std::size_t i = 0; i < addrLen; i += 2) {
    sum += static_cast<std::uint32_t>(src[i] << 8 | src[i + 1]) + static_cast<std::uint32_t>(dst[i] << 8 | dst[i + 1]);
  }
  std::uint16_t check = InternetChecksum({udp, udpLen}, sum);
  if (check == 0) check = 0xffff;
  Put16(udp + 6, check);
  return p;
}

inline void Put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

// The TCP (or UDP) checksum a packet should carry, computed from scratch with the field zeroed.
inline std::uint16_t TransportChecksum(std::vector<std::uint8_t> p) {
  const bool v4 = (p[0] >> 4) == 4;
  const std::size_t ip = v4 ? static_cast<std::size_t>(p[0] & 15) * 4 : 40;
  const std::uint8_t protocol = v4 ? p[9] : p[6];
  const std::size_t field = ip + (protocol == 6 ? 16 : 6);
  p[field] = p[field + 1] = 0;
  const std::size_t length = p.size() - ip;
  std::uint32_t sum = protocol + static_cast<std::uint32_t>(length);
  const std::size_t addrAt = v4 ? 12 : 8;
  const std::size_t addrLen = v4 ? 8 : 32;
  for (std::size_t i = addrAt; i < addrAt + addrLen; i += 2) sum += static_cast<std::uint32_t>(p[i] << 8 | p[i + 1]);
  return InternetChecksum({p.data() + ip, length}, sum);
}

inline std::uint16_t Get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
inline std::uint32_t Get32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

// A TCP segment with a 12-byte timestamp option, DF set, valid checksums.
inline std::vector<std::uint8_t> TcpPacket(const char* source, const char* destination, std::uint32_t seq,
                                           std::uint8_t flags, std::span<const std::uint8_t> payload,
                                           std::uint16_t sourcePort = 40000, std::uint16_t destinationPort = 5201,
                                           std::uint32_t ack = 777) {
  std::uint8_t src[16];
  std::uint8_t dst[16];
  const bool v4 = inet_pton(AF_INET, source, src) == 1;
  if (v4 ? inet_pton(AF_INET, destination, dst) != 1
         : (inet_pton(AF_INET6, source, src) != 1 || inet_pton(AF_INET6, destination, dst) != 1)) {
    throw std::invalid_argument("bad address");
  }
  const std::size_t ip = v4 ? 20 : 40;
  const std::size_t tcpLength = 32;
  std::vector<std::uint8_t> p(ip + tcpLength + payload.size());
  if (v4) {
    p[0] = 0x45;
    Put16(&p[2], static_cast<std::uint16_t>(p.size()));
    Put16(&p[4], 0x1234);
    p[6] = 0x40;  // don't fragment
    p[8] = 64;
    p[9] = 6;
    std::copy_n(src, 4, &p[12]);
    std::copy_n(dst, 4, &p[16]);
    Put16(&p[10], InternetChecksum({p.data(), 20}));
  } else {
    p[0] = 0x60;
    Put16(&p[4], static_cast<std::uint16_t>(tcpLength + payload.size()));
    p[6] = 6;
    p[7] = 64;
    std::copy_n(src, 16, &p[8]);
    std::copy_n(dst, 16, &p[24]);
  }
  std::uint8_t* tcp = &p[ip];
  Put16(tcp, sourcePort);
  Put16(tcp + 2, destinationPort);
  Put32(tcp + 4, seq);
  Put32(tcp + 8, ack);
  tcp[12] = static_cast<std::uint8_t>((tcpLength / 4) << 4);
  tcp[13] = flags;
  Put16(tcp + 14, 500);
  const std::uint8_t options[12] = {1, 1, 8, 10, 0, 0, 0, 9, 0, 0, 0, 8};
  std::copy_n(options, 12, tcp + 20);
  std::copy(payload.begin(), payload.end(), tcp + tcpLength);
  Put16(tcp + 16, TransportChecksum(p));
  return p;
}

inline std::vector<std::uint8_t> UdpPacket(const char* source, const char* destination, std::string_view payload,
                                           std::uint16_t sourcePort = 1000, std::uint16_t destinationPort = 2000) {
  return UdpPacket(source, destination, sourcePort, destinationPort,
                   {reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()});
}

}  // namespace wgtest
