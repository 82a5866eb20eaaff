/*
 * Checks how SaveObject and LoadObject put an object on a stream and bring it back: a 16-byte
 * class id, a 4-byte image length, then whatever the object's own Save wrote. Saved turns an
 * object into bytes and StreamOf turns bytes into a readable stream, so a test can inspect an
 * image, or edit it before loading it. The test items store their child through SaveObject again,
 * which is how nesting, depth limits and errors from inner objects come into play. Failing loads
 * are checked for their exact code in the table of bad images, and for leaving the caller's
 * pointer alone.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "platform/core/host_objects.h"
#include "platform/core/stream.h"
#include "tests/platform/core/test_item.h"

namespace {

using testing_items::CLSID_TestItem;
using testing_items::ITestItem;
using testing_items::MakeItem;

// Uses EXPECT rather than ASSERT because a fatal gtest assertion needs a function returning void.
// The bytes are fetched with no seek after the save, and callers compare them as the whole image
// from offset 0. A null object is accepted and gives the 20-byte null form.
std::string Saved(IUnknown* object) {
  ComPtr<IStream> s;
  CreateMemoryStream(nullptr, &s, 1);
  EXPECT_EQ(SaveObject(object, s.Get(), TRUE), S_OK);
  std::string bytes;
  MemoryStreamBytes(s.Get(), &bytes);
  return bytes;
}

// The stream starts at offset 0, so a caller can load from it at once.
ComPtr<IStream> StreamOf(const std::string& bytes) {
  ComPtr<IStream> s;
  EXPECT_EQ(CreateMemoryStreamOnBytes(bytes.data(), bytes.size(), &s), S_OK);
  return s;
}

TEST(SaveObject, HeaderIsClassIdThenImageLength) {
  auto item = MakeItem(7, L"ab");
  const std::string bytes = Saved(item.Get());
  ASSERT_GE(bytes.size(), 20u);
  GUID clsid{};
  ULONG length = 0;
  auto s = StreamOf(bytes);
  ASSERT_EQ(KbStreamRead(s.Get(), &clsid, 16), S_OK);
  ASSERT_EQ(KbStreamRead(s.Get(), &length, 4), S_OK);
  EXPECT_EQ(clsid, CLSID_TestItem);
  // The length counts the image alone, without the 20-byte header. Here that is 2 for the version,
  // 4 for the number, 4 for the text count, 4 for "ab" and 20 for the null child: 34, in a stream
  // of 54 bytes.
  EXPECT_EQ(length, bytes.size() - 20);
  // The image: version, number, text (count and UTF-16LE), then the null child's 20 bytes.
  EXPECT_EQ(bytes.substr(20, 14), std::string("\x01\x00\x07\x00\x00\x00\x02\x00\x00\x00" "a\0b\0", 14));
  EXPECT_EQ(bytes.size(), 20u + 14u + 20u);
}

TEST(SaveObject, NullObjectRoundTripsAsNull) {
  const std::string bytes = Saved(nullptr);
  EXPECT_EQ(bytes, std::string(20, '\0'));
  auto s = StreamOf(bytes);
  ComPtr<IUnknown> held = MakeItem(1, L"").As<IUnknown>();
  // Detach hands the only reference to raw. LoadObject therefore has to release it when it stores
  // the null result, and no Release follows here.
  IUnknown* raw = held.Detach();
  ASSERT_EQ(LoadObject(&raw, IID_IUnknown, s.Get()), S_OK);  // releases what it held
  EXPECT_EQ(raw, nullptr);
}

TEST(LoadObject, RestoresNestedObjectsAndAnswersTheInterface) {
  auto parent = MakeItem(1, L"parent");
  // The child's text holds a character outside the basic plane, so it survives only if both halves
  // of its UTF-16 pair come back.
  parent->Child() = MakeItem(2, L"child \u00e9\U0001F600").As<IUnknown>();
  auto s = StreamOf(Saved(parent.Get()));
  ComPtr<ITestItem> read;
  ASSERT_EQ(LoadObject(&read, s.Get()), S_OK);
  EXPECT_EQ(read->Number(), 1);
  EXPECT_EQ(read->Text().str(), L"parent");
  auto child = read->Child().As<ITestItem>();
  ASSERT_TRUE(child);
  EXPECT_EQ(child->Text().str(), L"child \u00e9\U0001F600");
  // Nothing after the object was left unread.
  char c;
  // Starts at 1 so that the zero checked below must have been written by Read.
  ULONG got = 1;
  s->Read(&c, 1, &got);
  EXPECT_EQ(got, 0u);
}

TEST(LoadObject, DocumentVersionReachesNestedSaves) {
  ComPtr<IStream> s;
  CreateMemoryStream(nullptr, &s, 1);
  KbStreamSetDocumentVersion(s.Get(), 1);
  auto item = MakeItem(3, L"x");
  ASSERT_EQ(SaveObject(item.Get(), s.Get(), TRUE), S_OK);
  EXPECT_EQ(KbStreamGetDocumentVersion(s.Get()), 1);
}

struct BadImage {
  const char* what;
  std::string bytes;
  HRESULT code;
};

// Overwrites bytes 16 to 19, the length field after the class id, lowest byte first. The string
// must hold at least 20 bytes. A length of 4 becomes 04 00 00 00.
std::string WithLength(std::string bytes, uint32_t length) {
  for (int i = 0; i < 4; ++i) bytes[16 + i] = static_cast<char>(length >> (8 * i));
  return bytes;
}

TEST(LoadObject, BadImagesGiveErrorCodesAndKeepTheTarget) {
  // With "hello" the image is 60 bytes: a 20-byte header, version at 20, number at 22, text count
  // at 26, ten bytes of text at 30 and the null child at 40. The edits below rely on these offsets
  // and must move if TestItem::Save changes its order.
  const std::string good = Saved(MakeItem(5, L"hello").Get());
  std::string unknown = good;
  unknown[0] ^= 0x5A;
  std::string badText = good;
  badText[26] = '\xFF';  // text count becomes negative
  badText[27] = '\xFF';
  badText[28] = '\xFF';
  badText[29] = '\xFF';
  std::string newer = good;
  newer[20] = 9;  // the item's own version

  // The codes tell causes apart. Running out of stream gives STG_E_READFAULT, while contents that
  // contradict themselves give STG_E_DOCFILECORRUPT. With the length set to 4, the version takes 2
  // bytes and the 4-byte number no longer fits. The newer version gives E_FAIL, which is
  // TestItem::Load's own code passed through LoadObject unchanged.
  const BadImage cases[] = {
      {"empty stream", "", STG_E_READFAULT},
      {"cut inside the class id", good.substr(0, 10), STG_E_READFAULT},
      {"cut inside the image", good.substr(0, good.size() - 3), STG_E_READFAULT},
      {"length beyond the stream", WithLength(good, 0x7FFFFFF0), STG_E_READFAULT},
      {"length shorter than the load", WithLength(good, 4), STG_E_DOCFILECORRUPT},
      {"class not in the class map", unknown, REGDB_E_CLASSNOTREG},
      {"negative text length", badText, STG_E_DOCFILECORRUPT},
      {"newer version", newer, E_FAIL},
      {"null class with a length", WithLength(std::string(20, '\0'), 3), STG_E_DOCFILECORRUPT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto s = StreamOf(c.bytes);
    // This address is no real object. A failing load must neither release nor replace it, and
    // touching it would most likely crash the test.
    IUnknown* sentinel = reinterpret_cast<IUnknown*>(0x1);
    void* target = sentinel;
    const HRESULT hr = LoadObject(&target, IID_IUnknown, s.Get());
    EXPECT_EQ(hr, c.code);
    EXPECT_EQ(target, sentinel);
  }
}

TEST(LoadObject, AClassWithoutStreamFormIsRefused) {
  // The error lookup object is in the class map but has no stream form.
  std::string bytes(20, '\0');
  // The length field stays zero, so the header is complete and the refusal comes from the object's
  // missing interface rather than from a short read.
  std::memcpy(bytes.data(), &CLSID_ErrorLookup, 16);
  auto s = StreamOf(bytes);
  ComPtr<IUnknown> out;
  EXPECT_EQ(LoadObject(&out, IID_IUnknown, s.Get()), E_NOINTERFACE);
}

TEST(LoadObject, TooDeepANestingIsAnErrorNotACrash) {
  // KB_MAX_OBJECT_NESTING + 10 items each holding the next.
  auto root = MakeItem(0, L"");
  ComPtr<ITestItem> last = root;
  // last moves down the chain while root keeps the whole of it alive, since each item holds the
  // next through its child reference.
  for (int i = 0; i < KB_MAX_OBJECT_NESTING + 10; ++i) {
    auto next = MakeItem(i, L"");
    last->Child() = next.As<IUnknown>();
    last = next;
  }
  ComPtr<IStream> s;
  CreateMemoryStream(nullptr, &s, 1);
  EXPECT_TRUE(FAILED(SaveObject(root.Get(), s.Get(), TRUE)));

  // A well-formed image nesting deeper than the limit, written by hand.
  std::string image(20, '\0');  // the innermost null child
  // Builds from the inside out, each pass wrapping the previous image as the child of a new item.
  // The body is 10 bytes (version 1, number 0, empty text) plus that image, so the lengths run 30,
  // 60, 90 and so on. The body must be copied before image is overwritten with the next header.
  for (int i = 0; i < KB_MAX_OBJECT_NESTING + 10; ++i) {
    const std::string body = std::string("\x01\x00" "\x00\x00\x00\x00" "\x00\x00\x00\x00", 10) + image;
    const auto length = static_cast<uint32_t>(body.size());
    image.assign(reinterpret_cast<const char*>(&CLSID_TestItem), 16);
    image.append(reinterpret_cast<const char*>(&length), 4);
    image += body;
  }
  auto forged = StreamOf(image);
  ComPtr<IUnknown> out;
  EXPECT_TRUE(FAILED(LoadObject(&out, IID_IUnknown, forged.Get())));
  EXPECT_FALSE(out);
}

TEST(LoadObject, ReadsFromAStreamThatCannotSeekOrStat) {
  // Wraps a memory stream and refuses Seek and Stat, as a foreign sequential stream would.
  struct Sequential final : kbcore::HostObject<IStream> {
    ComPtr<IStream> inner;
    // Read and Write both go to inner and share its one position, so the test has to rewind
    // between saving and loading.
    HRESULT Read(void* b, ULONG c, ULONG* r) override { return inner->Read(b, c, r); }
    HRESULT Write(const void* b, ULONG c, ULONG* w) override { return inner->Write(b, c, w); }
    HRESULT Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) override { return STG_E_INVALIDFUNCTION; }
    HRESULT SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
    HRESULT CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
    HRESULT Commit(DWORD) override { return S_OK; }
    HRESULT Revert() override { return S_OK; }
    HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT Stat(STATSTG*, DWORD) override { return E_NOTIMPL; }
    HRESULT Clone(IStream**) override { return E_NOTIMPL; }
  };
  auto* seq = new Sequential();
  CreateMemoryStream(nullptr, &seq->inner, 1);
  auto parent = MakeItem(4, L"p");
  parent->Child() = MakeItem(5, L"c").As<IUnknown>();
  ASSERT_EQ(SaveObject(parent.Get(), seq, TRUE), S_OK);  // buffered: the length is known before writing
  // The rewind goes to inner directly because the wrapper refuses Seek.
  seq->inner->Seek(LARGE_INTEGER{0}, STREAM_SEEK_SET, nullptr);
  ComPtr<ITestItem> read;
  EXPECT_EQ(LoadObject(&read, seq), S_OK);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->Child().As<ITestItem>()->Number(), 5);
  seq->Release();
}

}  // namespace
