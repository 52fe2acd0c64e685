/*
 * Turns a list of entry descriptions into the bytes of one archive held in memory. build_zip
 * passes over the entries once and fills two strings: local headers with their payloads go
 * straight to the output, while the matching directory records collect separately and are appended
 * at the end, followed by the closing record. compress makes each payload, and put16 and put32
 * write the numbers little-endian. A codec that fails throws std::runtime_error.
 */
#pragma once
// Builds ZIP archives byte by byte, so the tests can make what no archiver
// writes on request: every compression method, a wrong CRC, names in code page
// 437, "\" separators, hostile names, link and encrypted entries.
#include <bzlib.h>
#include <lzma.h>
#include <sys/stat.h>
#include <zlib.h>
#include <zstd.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarnwick::test {

// The values are ZIP's own method numbers and are cast straight into both headers.
enum class ZipMethod : uint16_t {
  stored = 0,
  deflate = 8,
  bzip2 = 12,
  lzma = 14,
  zstd = 93,
  xz = 95
};

struct ZipEntrySpec {
  std::string name;
  std::string data;
  ZipMethod method = ZipMethod::deflate;
  // Sets the flag only; the bytes of name are written as given, so the caller supplies code page
  // 437 bytes when it is false.
  bool utf8_flag = true;
  bool symlink = false;
  bool bad_crc = false;
  bool encrypted = false;
  // A nonzero mode is written as it is, so it has to include the file type bits, such as S_IFREG |
  // 0755.
  uint32_t mode = 0;  // unix mode; 0: 0644 file or 0755 folder
};

namespace zip_detail {

inline void put16(std::string& o, uint32_t v) {
  o += static_cast<char>(v & 0xff);
  o += static_cast<char>((v >> 8) & 0xff);
}
inline void put32(std::string& o, uint32_t v) {
  put16(o, v & 0xffff);
  put16(o, v >> 16);
}

inline std::string compress(const std::string& in, ZipMethod m) {
  switch (m) {
    case ZipMethod::stored:
      return in;
    case ZipMethod::deflate: {
      z_stream z{};
      // Negative window bits ask for raw deflate, without the zlib header and checksum that ZIP
      // does not use.
      if (deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
      // Room for the worst case, which lets a single Z_FINISH call reach the end of the stream.
      std::string out(deflateBound(&z, in.size()) + 16, '\0');
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
      z.avail_in = static_cast<uInt>(in.size());
      z.next_out = reinterpret_cast<Bytef*>(out.data());
      z.avail_out = static_cast<uInt>(out.size());
      if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
      out.resize(z.total_out);
      deflateEnd(&z);
      return out;
    }
    case ZipMethod::bzip2: {
      unsigned int len = static_cast<unsigned int>(in.size() + in.size() / 100 + 700);
      std::string out(len, '\0');
      if (BZ2_bzBuffToBuffCompress(out.data(), &len, const_cast<char*>(in.data()),
                                   static_cast<unsigned int>(in.size()), 9, 0, 0) != BZ_OK)
        throw std::runtime_error("bzip2");
      out.resize(len);
      return out;
    }
    case ZipMethod::lzma: {
      // ZIP's LZMA: version (2 bytes), properties size (2), properties (5),
      // then the raw stream with an end marker: the .lzma header minus its
      // 8-byte size.
      lzma_options_lzma opt;
      lzma_lzma_preset(&opt, 6);
      lzma_stream s = LZMA_STREAM_INIT;
      if (lzma_alone_encoder(&s, &opt) != LZMA_OK) throw std::runtime_error("lzma");
      std::string out(in.size() * 2 + 1024, '\0');
      s.next_in = reinterpret_cast<const uint8_t*>(in.data());
      s.avail_in = in.size();
      s.next_out = reinterpret_cast<uint8_t*>(out.data());
      s.avail_out = out.size();
      if (lzma_code(&s, LZMA_FINISH) != LZMA_STREAM_END) throw std::runtime_error("lzma code");
      out.resize(s.total_out);
      lzma_end(&s);
      std::string z;
      z += '\x09';
      z += '\x14';
      put16(z, 5);
      z += out.substr(0, 5);
      // The .lzma header is 5 property bytes and an 8-byte size, so the stream starts at offset
      // 13.
      z += out.substr(13);
      return z;
    }
    case ZipMethod::xz: {
      std::string out(lzma_stream_buffer_bound(in.size()), '\0');
      size_t pos = 0;
      if (lzma_easy_buffer_encode(
              6, LZMA_CHECK_CRC64, nullptr, reinterpret_cast<const uint8_t*>(in.data()), in.size(),
              reinterpret_cast<uint8_t*>(out.data()), &pos, out.size()) != LZMA_OK)
        throw std::runtime_error("xz");
      out.resize(pos);
      return out;
    }
    case ZipMethod::zstd: {
      std::string out(ZSTD_compressBound(in.size()), '\0');
      size_t n = ZSTD_compress(out.data(), out.size(), in.data(), in.size(), 3);
      if (ZSTD_isError(n)) throw std::runtime_error("zstd");
      out.resize(n);
      return out;
    }
  }
  return in;
}

}  // namespace zip_detail

inline std::string build_zip(const std::vector<ZipEntrySpec>& entries) {
  using namespace zip_detail;
  std::string out, central;
  for (const auto& e : entries) {
    // A trailing "/" makes the entry a folder: its data is ignored and its method becomes stored.
    bool dir = !e.name.empty() && (e.name.back() == '/');
    std::string data = dir ? std::string() : e.data;
    uint32_t crc = static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
    // XOR with a nonzero constant changes any value, so the CRC is sure to be wrong, and it is the
    // same wrong value in both headers.
    if (e.bad_crc) crc ^= 0x5a5a5a5a;
    ZipMethod method = dir ? ZipMethod::stored : e.method;
    std::string comp = compress(data, method);
    // Nothing is encrypted: 12 filler bytes stand where the encryption header goes. They count in
    // the compressed size, so 5 bytes of payload are recorded as 17.
    if (e.encrypted) comp = std::string(12, '\x55') + comp;
    uint16_t flags = 0;
    // Bit 11 marks a UTF-8 name, bit 1 an LZMA stream with an end marker, bit 0 an encrypted
    // entry.
    if (e.utf8_flag) flags |= 0x0800;
    if (method == ZipMethod::lzma) flags |= 0x0002;
    if (e.encrypted) flags |= 0x0001;
    uint16_t version = method == ZipMethod::stored || method == ZipMethod::deflate ? 20 : 63;
    uint32_t mode = e.mode;
    if (e.symlink) mode = S_IFLNK | 0777;
    if (mode == 0) mode = dir ? (S_IFDIR | 0755) : (S_IFREG | 0644);
    // Read before the local header is appended, because the directory record has to point at that
    // header's first byte.
    uint32_t offset = static_cast<uint32_t>(out.size());

    put32(out, 0x04034b50);
    put16(out, version);
    put16(out, flags);
    put16(out, static_cast<uint16_t>(method));
    put16(out, 0x6000);  // 12:00
    put16(out, 0x5a21);  // 2025-01-01
    put32(out, crc);
    put32(out, static_cast<uint32_t>(comp.size()));
    put32(out, static_cast<uint32_t>(data.size()));
    put16(out, static_cast<uint32_t>(e.name.size()));
    put16(out, 0);
    out += e.name;
    out += comp;

    put32(central, 0x02014b50);
    put16(central, (3u << 8) | version);  // made on unix: attributes carry the mode
    put16(central, version);
    put16(central, flags);
    put16(central, static_cast<uint16_t>(method));
    put16(central, 0x6000);
    put16(central, 0x5a21);
    put32(central, crc);
    put32(central, static_cast<uint32_t>(comp.size()));
    put32(central, static_cast<uint32_t>(data.size()));
    put16(central, static_cast<uint32_t>(e.name.size()));
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    // The unix mode sits in the upper half: S_IFREG | 0644 is 0x81a4, giving 0x81a40000.
    put32(central, mode << 16);
    put32(central, offset);
    central += e.name;
  }
  // Has to be taken before central is appended, or it would point past the directory.
  uint32_t cd_offset = static_cast<uint32_t>(out.size());
  out += central;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  // Entries on this disk, then entries in all; the two are equal in a single-file archive.
  put16(out, static_cast<uint32_t>(entries.size()));
  put16(out, static_cast<uint32_t>(entries.size()));
  put32(out, static_cast<uint32_t>(central.size()));
  put32(out, cd_offset);
  put16(out, 0);
  return out;
}

}  // namespace tarnwick::test
