#pragma once
#include <glib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

// A message file larger than the store reads (TPlatMaildirMessage::MaxMessageBytes()), written
// piece by piece so that the test never holds it: a short text, then an attachment of Bytes
// known bytes in base 64 (named Name), then "notes.txt" ("the notes"). Answers the SHA-256
// (hex) of the attachment's bytes.
inline std::string KfWriteBigAttachmentMessage(const std::filesystem::path& Path, uint64_t Bytes,
                                               const std::string& Name = "survey.bin",
                                               const std::string& Subject = "Survey") {
  std::ofstream Out(Path, std::ios::binary);
  Out << "From: Ann <ann@example.org>\nTo: Bob <bob@example.org>\nSubject: " << Subject
      << "\nDate: Mon, 12 Jan 2004 10:20:30 +0100\nMessage-ID: <" << Subject
      << "@example.org>\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"BIG\"\n\n"
         "--BIG\nContent-Type: text/plain\n\nThe survey's data is attached.\n"
         "--BIG\nContent-Type: application/octet-stream; name=\""
      << Name << "\"\nContent-Disposition: attachment; filename=\"" << Name
      << "\"\nContent-Transfer-Encoding: base64\n\n";
  GChecksum* Sum = g_checksum_new(G_CHECKSUM_SHA256);
  // Bytes that repeat nowhere in the file (a cut at any point gives other bytes).
  uint64_t State = 0x9E3779B97F4A7C15ull;
  std::string Chunk, Encoded;
  constexpr size_t ChunkBytes = 3 << 18;  // a multiple of 3: the lines go on across chunks
  gint EncodeState = 0, EncodeSave = 0;
  for (uint64_t Done = 0; Done < Bytes;) {
    const size_t N = static_cast<size_t>(std::min<uint64_t>(ChunkBytes, Bytes - Done));
    Chunk.resize(N);
    for (size_t I = 0; I < N; ++I) {
      State ^= State << 13;
      State ^= State >> 7;
      State ^= State << 17;
      Chunk[I] = static_cast<char>(State >> 56);
    }
    g_checksum_update(Sum, reinterpret_cast<const guchar*>(Chunk.data()), static_cast<gssize>(N));
    Encoded.resize(N / 3 * 4 + 16 + (N / 3 * 4 + 16) / 60);
    Encoded.resize(g_base64_encode_step(reinterpret_cast<const guchar*>(Chunk.data()), N, TRUE, Encoded.data(),
                                        &EncodeState, &EncodeSave));
    Out << Encoded;
    Done += N;
  }
  Encoded.assign(8, '\0');
  Encoded.resize(g_base64_encode_close(TRUE, Encoded.data(), &EncodeState, &EncodeSave));
  if (Encoded.empty() || Encoded.back() != '\n') Encoded += '\n';
  Out << Encoded
      << "--BIG\nContent-Type: text/plain; name=\"notes.txt\"\nContent-Disposition: attachment; "
         "filename=\"notes.txt\"\n\nthe notes\n--BIG--\n";
  const std::string Hex = g_checksum_get_string(Sum);
  g_checksum_free(Sum);
  return Hex;
}

// The SHA-256 (hex) of a file's bytes, read in pieces.
inline std::string KfFileSha256(const std::filesystem::path& Path) {
  std::ifstream In(Path, std::ios::binary);
  GChecksum* Sum = g_checksum_new(G_CHECKSUM_SHA256);
  std::string Buffer(1 << 20, '\0');
  while (In.read(Buffer.data(), static_cast<std::streamsize>(Buffer.size())) || In.gcount() > 0)
    g_checksum_update(Sum, reinterpret_cast<const guchar*>(Buffer.data()), static_cast<gssize>(In.gcount()));
  const std::string Hex = g_checksum_get_string(Sum);
  g_checksum_free(Sum);
  return Hex;
}
