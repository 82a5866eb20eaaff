/*
 * Checks the typed read and write helpers, the document version kept with a stream, and the memory
 * and file streams beneath them. Typed values are stored little-endian at fixed widths, and a
 * typed read either fills its target completely or fails. The raw Read differs: at the end of the
 * data it succeeds with zero bytes. Streams have a single position for reading and writing, so
 * tests that read back what they wrote rewind first or open the file anew.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/core/stream.h"

namespace {

// Returns a value, so it can only use the non-fatal EXPECT; a failed creation is reported and the
// test goes on.
ComPtr<IStream> NewStream() {
  ComPtr<IStream> s;
  EXPECT_EQ(CreateMemoryStream(nullptr, &s, 1), S_OK);
  return s;
}

std::string BytesOf(IStream* s) {
  std::string bytes;
  EXPECT_EQ(MemoryStreamBytes(s, &bytes), S_OK);
  return bytes;
}

// Being void, it can use ASSERT, but a failure returns from this helper only and not from the test
// that called it.
void Rewind(IStream* s) { ASSERT_EQ(s->Seek(LARGE_INTEGER{0}, STREAM_SEEK_SET, nullptr), S_OK); }

TEST(TypedStreamValues, RoundTripEveryWidthLittleEndian) {
  auto s = NewStream();
  const uint8_t b = 0xA5;
  const int16_t h = -2;
  const int32_t w = 0x01020304;
  const int64_t q = -0x0102030405060708LL;
  const GUID g = MakeGuid("00112233-4455-6677-8899-AABBCCDDEEFF");
  ASSERT_EQ(KbStreamWrite(s.Get(), &b, 1), S_OK);
  ASSERT_EQ(KbStreamWrite(s.Get(), &h, 2), S_OK);
  ASSERT_EQ(KbStreamWrite(s.Get(), &w, 4), S_OK);
  ASSERT_EQ(KbStreamWrite(s.Get(), &q, 8), S_OK);
  ULONG written = 0;
  ASSERT_EQ(KbStreamWrite(s.Get(), &g, 16, &written), S_OK);
  EXPECT_EQ(written, 16u);

  const std::string bytes = BytesOf(s.Get());
  // 1 + 2 + 4 + 8 + 16 = 31 bytes, with no padding or type marks between the values. The first
  // three values fill offsets 0 to 6, the 64-bit one 7 to 14, and the GUID starts at 15. The
  // 16-bit -2 is 0xFFFE and so appears as FE FF.
  ASSERT_EQ(bytes.size(), 31u);
  EXPECT_EQ(bytes.substr(0, 7), std::string("\xA5\xFE\xFF\x04\x03\x02\x01", 7));
  // A GUID's first three fields are little-endian, the last eight bytes as they are.
  EXPECT_EQ(bytes.substr(15), std::string("\x33\x22\x11\x00\x55\x44\x77\x66\x88\x99\xAA\xBB\xCC\xDD\xEE\xFF", 16));

  Rewind(s.Get());
  uint8_t b2 = 0;
  int16_t h2 = 0;
  int32_t w2 = 0;
  int64_t q2 = 0;
  GUID g2{};
  EXPECT_EQ(KbStreamRead(s.Get(), &b2, 1), S_OK);
  EXPECT_EQ(KbStreamRead(s.Get(), &h2, 2), S_OK);
  EXPECT_EQ(KbStreamRead(s.Get(), &w2, 4), S_OK);
  EXPECT_EQ(KbStreamRead(s.Get(), &q2, 8), S_OK);
  EXPECT_EQ(KbStreamRead(s.Get(), &g2, 16), S_OK);
  EXPECT_EQ(b2, b);
  EXPECT_EQ(h2, h);
  EXPECT_EQ(w2, w);
  EXPECT_EQ(q2, q);
  EXPECT_EQ(g2, g);
}

TEST(TypedStreamValues, ShortReadFailsAndKeepsTheTarget) {
  auto s = NewStream();
  const int16_t h = 7;
  ASSERT_EQ(KbStreamWrite(s.Get(), &h, 2), S_OK);
  Rewind(s.Get());
  int32_t target = 42;
  ULONG read = 0;
  // Two of the four bytes asked for exist. The count reports those 2, yet the target keeps 42, so
  // a caller never sees a half-filled value.
  EXPECT_EQ(KbStreamRead(s.Get(), &target, 4, &read), STG_E_READFAULT);
  EXPECT_EQ(read, 2u);
  EXPECT_EQ(target, 42);
}

TEST(TypedStreamValues, RefusesOtherWidthsAndNullArguments) {
  auto s = NewStream();
  int32_t v = 0;
  // The stream and pointer are valid in the first two calls, so the width alone is refused. The
  // last two have a valid width and a null stream or target, which gives E_POINTER instead.
  EXPECT_EQ(KbStreamWrite(s.Get(), &v, 3), E_INVALIDARG);
  EXPECT_EQ(KbStreamRead(s.Get(), &v, 0), E_INVALIDARG);
  EXPECT_EQ(KbStreamWrite(nullptr, &v, 4), E_POINTER);
  EXPECT_EQ(KbStreamRead(s.Get(), nullptr, 4), E_POINTER);
}

TEST(DocumentVersion, DefaultsToCurrentAndIsSettable) {
  auto s = NewStream();
  EXPECT_EQ(KbStreamGetDocumentVersion(s.Get()), KB_DOCUMENT_VERSION_CURRENT);
  EXPECT_NE(KB_DOCUMENT_VERSION_CURRENT, KB_DOCUMENT_VERSION_1);
  ASSERT_EQ(KbStreamSetDocumentVersion(s.Get(), KB_DOCUMENT_VERSION_1), S_OK);
  EXPECT_EQ(KbStreamGetDocumentVersion(s.Get()), 1);
  // A clone carries the document version set before cloning, not the default.
  ComPtr<IStream> clone;
  ASSERT_EQ(s->Clone(&clone), S_OK);
  EXPECT_EQ(KbStreamGetDocumentVersion(clone.Get()), 1);
}

TEST(MemoryStream, SeeksReportsItsSizeAndGrowsOnWritePastTheEnd) {
  auto s = NewStream();
  const int32_t v = 9;
  // Seeking past the end of an empty stream is allowed. The write then lands at offset 10 and the
  // size becomes 10 + 4 = 14, from which four back from the end is 10 again. Seeking before the
  // start is an error.
  ASSERT_EQ(s->Seek(LARGE_INTEGER{10}, STREAM_SEEK_SET, nullptr), S_OK);
  ASSERT_EQ(KbStreamWrite(s.Get(), &v, 4), S_OK);
  STATSTG stat{};
  ASSERT_EQ(s->Stat(&stat, STATFLAG_NONAME), S_OK);
  EXPECT_EQ(stat.cbSize.QuadPart, 14u);
  ULARGE_INTEGER pos{};
  ASSERT_EQ(s->Seek(LARGE_INTEGER{-4}, STREAM_SEEK_END, &pos), S_OK);
  EXPECT_EQ(pos.QuadPart, 10u);
  EXPECT_EQ(s->Seek(LARGE_INTEGER{-1}, STREAM_SEEK_SET, nullptr), STG_E_SEEKERROR);
  // Reading at the end gives no bytes rather than a failure.
  ASSERT_EQ(s->Seek(LARGE_INTEGER{0}, STREAM_SEEK_END, nullptr), S_OK);
  char c;
  // Starts at 7 so that the zero below must come from Read.
  ULONG got = 7;
  EXPECT_EQ(s->Read(&c, 1, &got), S_OK);
  EXPECT_EQ(got, 0u);
}

TEST(MemoryStream, OnBytesStartsAtTheBeginning) {
  ComPtr<IStream> s;
  ASSERT_EQ(CreateMemoryStreamOnBytes("\x01\x00\x00\x00", 4, &s), S_OK);
  int32_t v = 0;
  // Reads with no seek first, which is what shows that the stream begins at offset 0.
  EXPECT_EQ(KbStreamRead(s.Get(), &v, 4), S_OK);
  EXPECT_EQ(v, 1);
}

TEST(FileStream, WritesAndReadsBackAFile) {
  const auto path = std::filesystem::temp_directory_path() / "kx_core_file_stream.bin";
  {
    // The inner scope releases the writer before the file is opened again for reading, so the four
    // bytes are on file by then.
    ComPtr<IStream> s;
    ASSERT_EQ(CreateFileStream(path.wstring(), FileStreamMode::Create, &s), S_OK);
    const int32_t v = -5;
    ASSERT_EQ(KbStreamWrite(s.Get(), &v, 4), S_OK);
  }
  ComPtr<IStream> s;
  ASSERT_EQ(CreateFileStream(path.wstring(), FileStreamMode::Read, &s), S_OK);
  STATSTG stat{};
  ASSERT_EQ(s->Stat(&stat, STATFLAG_NONAME), S_OK);
  EXPECT_EQ(stat.cbSize.QuadPart, 4u);
  int32_t v = 0;
  EXPECT_EQ(KbStreamRead(s.Get(), &v, 4), S_OK);
  EXPECT_EQ(v, -5);
  // The file's four bytes are used up. The raw stream would report success with zero bytes here,
  // but the typed read turns any shortfall into an error.
  EXPECT_EQ(KbStreamRead(s.Get(), &v, 4), STG_E_READFAULT);
  // Lets go of the reader before the file is removed, since some systems refuse to delete a file
  // that is still open.
  s = nullptr;
  std::filesystem::remove(path);
  EXPECT_EQ(CreateFileStream(path.wstring(), FileStreamMode::Read, &s), STG_E_FILENOTFOUND);
}

}  // namespace
