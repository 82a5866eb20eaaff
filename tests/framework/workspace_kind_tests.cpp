/*
 * Checks how a workspace is classified and labelled, and how line ends in a text are brought to CR
 * LF. Most classification tests use a FakeWorkspace whose WorkspaceShape decides what it and its
 * FakeFactory answer; the fixture HostWorkspaces repeats the questions on two real workspaces in a
 * temporary folder. A count of living fakes and a look at the factory's reference count show
 * whether the classifiers release what they obtain. The text tests also pin down ownership:
 * results are new strings that the caller frees, and an old value in the out pointer is
 * overwritten, not freed.
 */
#include "framework/workspace_kind.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "framework/object_base.h"
#include "platform/com/class_map.h"
#include "platform/core/constants.h"
#include "platform/core/host_objects.h"
#include "platform/gis/geodatabase.h"

namespace kalvex {
namespace {

// What a fake workspace and its factory answer.
struct WorkspaceShape {
  // When false, no FakeFactory is made, and the workspace answers a request for its factory with
  // null and E_FAIL.
  bool hasFactory = true;
  LONG type = kGisWorkspaceFileSystem;
  // A failing code makes the type query leave its out value unwritten, so a classifier must not
  // rely on that value after a failure.
  HRESULT typeResult = S_OK;
  std::optional<GUID> classId = std::nullopt;  // none: the factory gives no class identifier object
  const wchar_t* description = nullptr;  // null: no description face
};

// Counts workspaces and factories together. A workspace with a factory adds two, and the count
// returns to zero once nobody holds either of them.
int g_liveFakes = 0;

class FakeFactory final : public ComObject<IWorkspaceFactory> {
 public:
  FakeFactory(IUnknown* outer, const WorkspaceShape& shape) : ComObject(outer), shape_(shape) { ++g_liveFakes; }
  ~FakeFactory() override { --g_liveFakes; }
  HRESULT Create(BSTR, BSTR, IWorkspace**) override { return E_NOTIMPL; }
  HRESULT OpenFromFile(BSTR, IWorkspace**) override { return E_NOTIMPL; }
  HRESULT IsWorkspace(BSTR, VARIANT_BOOL*) override { return E_NOTIMPL; }
  // Wraps the configured GUID in a new UID object and passes its reference to the caller. The out
  // pointer is cleared first, so each failure path leaves it null.
  HRESULT GetClassID(IUID** out) override {
    *out = nullptr;
    if (!shape_.classId) return E_FAIL;
    ComPtr<IUID> uid;
    HRESULT hr = KbCreateInstance(CLSID_UID, nullptr, CLSCTX_ALL, IID_IUID, uid.VoidAddress());
    if (FAILED(hr)) return hr;
    if (FAILED(hr = QueryAs<IUIDGuid>(uid.Get())->SetGuid(&*shape_.classId, 0))) return hr;
    *out = uid.Detach();
    return S_OK;
  }
  HRESULT get_WorkspaceDescription(VARIANT_BOOL, BSTR*) override { return E_NOTIMPL; }
  HRESULT get_WorkspaceType(LONG* out) override {
    if (SUCCEEDED(shape_.typeResult)) *out = shape_.type;
    return shape_.typeResult;
  }

 private:
  WorkspaceShape shape_;
};

class FakeWorkspace final : public ComObject<IWorkspace, IWorkspaceDescription> {
 public:
  FakeWorkspace(IUnknown* outer, const WorkspaceShape& shape) : ComObject(outer), shape_(shape) {
    ++g_liveFakes;
    // The factory gets the same shape, and the workspace keeps the one reference that lasts as
    // long as it does.
    if (shape.hasFactory) CreateObject<FakeFactory>(&factory_, shape);
  }
  ~FakeWorkspace() override { --g_liveFakes; }

  // The class always derives from IWorkspaceDescription, so that face has to be refused here when
  // the shape has no description. Other queries go on to the base class.
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (riid == iid_of<IWorkspaceDescription>() && !shape_.description) {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    return ComObject::NonDelegatingQueryInterface(riid, ppv);
  }
  HRESULT get_PathName(BSTR*) override { return E_NOTIMPL; }
  // CopyOut gives the caller a reference of its own, which the classifier has to release; the test
  // measures exactly this through ForeignFactoryReferences.
  HRESULT get_WorkspaceFactory(IWorkspaceFactory** out) override {
    *out = factory_.CopyOut();
    return factory_ ? S_OK : E_FAIL;
  }
  HRESULT get_Datasets(LONG, IEnumDataset**) override { return E_NOTIMPL; }
  HRESULT ExecuteSQL(BSTR) override { return E_NOTIMPL; }
  HRESULT Exists(BSTR, VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT get_DatasetNames(LONG, IEnumDatasetName**) override { return E_NOTIMPL; }
  HRESULT get_IsFileBased(VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT get_DefaultExtension(BSTR*) override { return E_NOTIMPL; }
  HRESULT get_Description(BSTR* out) override {
    *out = SysAllocString(shape_.description);
    return S_OK;
  }

  // References held on the factory by anyone but this workspace.
  LONG ForeignFactoryReferences() const { return factory_ ? RefCountOf(factory_.Get()) - 1 : 0; }

 private:
  // Release returns the count that is left, so an AddRef and Release pair reads the current count
  // without changing it. With the workspace as sole holder the result is 1, and subtracting its
  // own reference gives 0.
  static LONG RefCountOf(IUnknown* p) {
    p->AddRef();
    return static_cast<LONG>(p->Release());
  }
  WorkspaceShape shape_;
  ComPtr<IWorkspaceFactory> factory_;
};

ComPtr<IWorkspace> MakeWorkspace(const WorkspaceShape& shape) {
  ComPtr<IWorkspace> workspace;
  EXPECT_EQ(CreateObject<FakeWorkspace>(&workspace, shape), S_OK);
  return workspace;
}

// One workspace shape with the answers expected from the three classifiers. The name becomes the
// test's suffix, so it must be unique and made of letters, digits and underscores.
struct KindCase {
  const char* name;
  WorkspaceShape shape;
  bool vantrel, shapefile, fileVtl;
};

constexpr GUID kOtherFactory = MakeGuid("0D4F6C1E-2B7A-4E59-9C33-6A8B1F0E7D21");

class WorkspaceKinds : public ::testing::TestWithParam<KindCase> {};

// The inner block ends the workspace's life before the count of living fakes is compared with
// zero. The cast back to FakeWorkspace holds because MakeWorkspace creates no other class.
TEST_P(WorkspaceKinds, AnswerFromTheFactoryAloneAndReleaseWhatTheyAsked) {
  const KindCase& c = GetParam();
  {
    ComPtr<IWorkspace> workspace = MakeWorkspace(c.shape);
    EXPECT_EQ(KalvexUtil::IsVantrel(workspace.Get()), c.vantrel);
    EXPECT_EQ(KalvexUtil::IsShapefileWorkspace(workspace.Get()), c.shapefile);
    EXPECT_EQ(KalvexUtil::IsFileVTLWorkspace(workspace.Get()), c.fileVtl);
    EXPECT_EQ(static_cast<FakeWorkspace*>(workspace.Get())->ForeignFactoryReferences(), 0);
  }
  EXPECT_EQ(g_liveFakes, 0);
}

// Types 1 and 2 make IsVantrel true and type 0 makes it false, whatever the class identifier says.
// The two file checks go by the identifier: with type 1 but no identifier, both are false. Without
// a factory IsVantrel still answers true, so true is its default and not proof of a database.
INSTANTIATE_TEST_SUITE_P(
    Cases, WorkspaceKinds,
    ::testing::Values(
        KindCase{"shapefile_folder", {true, 0, S_OK, ulvoForwardDeclare::CLSID_ShapefileWorkspaceFactory, nullptr}, false,
                 true, false},
        KindCase{"file_database", {true, 1, S_OK, ulvoForwardDeclare::CLSID_FileVTLWorkspaceFactory, nullptr}, true, false,
                 true},
        KindCase{"remote_database", {true, 2, S_OK, kOtherFactory, nullptr}, true, false, false},
        KindCase{"other_folder_kind", {true, 0, S_OK, kOtherFactory, nullptr}, false, false, false},
        // A type query that fails counts as type 0; the class identifier still decides the file kinds.
        KindCase{"type_query_fails", {true, 2, E_FAIL, ulvoForwardDeclare::CLSID_FileVTLWorkspaceFactory, nullptr}, false,
                 false, true},
        KindCase{"no_class_identifier", {true, 1, S_OK, std::nullopt, nullptr}, true, false, false},
        KindCase{"no_factory", {.hasFactory = false}, true, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WorkspaceKindsNull, ANullWorkspaceIsTreatedAsOneWithoutAFactory) {
  EXPECT_TRUE(KalvexUtil::IsVantrel(nullptr));
  EXPECT_FALSE(KalvexUtil::IsShapefileWorkspace(nullptr));
  EXPECT_FALSE(KalvexUtil::IsFileVTLWorkspace(nullptr));
}

// The host's own two workspace kinds, made in a scratch folder.
class HostWorkspaces : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp needs the six X characters at the end and replaces them in place, so the path is
    // built in a writable string and copied to folder_ afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "kxkind-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    // The overload with an error code does not throw, so a folder that cannot be removed does not
    // fail the test.
    std::filesystem::remove_all(folder_, ec);
  }
  // Makes a workspace through the given factory function, inside the scratch folder. Both BSTR
  // arguments stay the caller's property and are freed here after the call; the factory itself is
  // released on return.
  ComPtr<IWorkspace> Create(HRESULT (*newFactory)(IWorkspaceFactory**), const wchar_t* name) {
    ComPtr<IWorkspaceFactory> factory;
    EXPECT_EQ(newFactory(&factory), S_OK);
    BSTR parent = SysAllocString(Utf8ToWide(folder_.string()).c_str());
    BSTR leaf = SysAllocString(name);
    ComPtr<IWorkspace> workspace;
    EXPECT_EQ(factory->Create(parent, leaf, &workspace), S_OK);
    SysFreeString(parent);
    SysFreeString(leaf);
    return workspace;
  }
  // Copies the text into a wstring and frees the BSTR, so callers can compare it without owning
  // anything.
  static std::wstring Category(IWorkspace* workspace) {
    BSTR text = nullptr;
    KalvexUtil::GetCategory(workspace, &text);
    std::wstring result(BstrView(text));
    SysFreeString(text);
    return result;
  }
  std::filesystem::path folder_;
};

TEST_F(HostWorkspaces, DatabaseAndShapefileFolderAreToldApart) {
  const ComPtr<IWorkspace> database = Create(&kxgis::NewGpkgWorkspaceFactory, L"streets");
  const ComPtr<IWorkspace> shapes = Create(&kxgis::NewShapefileWorkspaceFactory, L"shapes");
  ASSERT_TRUE(database && shapes);
  EXPECT_TRUE(KalvexUtil::IsVantrel(database.Get()));
  EXPECT_TRUE(KalvexUtil::IsFileVTLWorkspace(database.Get()));
  EXPECT_FALSE(KalvexUtil::IsShapefileWorkspace(database.Get()));
  EXPECT_FALSE(KalvexUtil::IsVantrel(shapes.Get()));
  EXPECT_TRUE(KalvexUtil::IsShapefileWorkspace(shapes.Get()));
  EXPECT_FALSE(KalvexUtil::IsFileVTLWorkspace(shapes.Get()));
  EXPECT_EQ(Category(database.Get()), L"Spatial Database Kalvex");
  EXPECT_EQ(Category(shapes.Get()), L"Shapefile Kalvex");
}

TEST(Category, IsTheDescriptionASpaceAndTheModulesWord) {
  const ComPtr<IWorkspace> described = MakeWorkspace({.description = L"Personal Vantrel"});
  BSTR text = nullptr;
  KalvexUtil::GetCategory(described.Get(), &text);
  EXPECT_EQ(BstrView(text), L"Personal Vantrel Kalvex");
  SysFreeString(text);

  // Without a description there is nothing to name: a null text, never a half-made one.
  const ComPtr<IWorkspace> undescribed = MakeWorkspace({});
  // The old string is remembered in a second pointer because GetCategory overwrites the out value
  // without freeing it. The test then frees it once; a helper that freed it too would cause a
  // double free.
  text = SysAllocString(L"stale");
  BSTR stale = text;
  KalvexUtil::GetCategory(undescribed.Get(), &text);
  EXPECT_EQ(text, nullptr);
  SysFreeString(stale);
  KalvexUtil::GetCategory(nullptr, &text);
  EXPECT_EQ(text, nullptr);
  // A null out pointer must simply be ignored, so getting past this call is the whole check.
  KalvexUtil::GetCategory(described.Get(), nullptr);
}

struct LineEndCase {
  const char* name;
  std::wstring in, out;
};

class LineEnds : public ::testing::TestWithParam<LineEndCase> {};

TEST_P(LineEnds, BareLineFeedsGainACarriageReturnUnlessOneIsThere) {
  const LineEndCase& c = GetParam();
  // The length is passed explicitly so that characters after an embedded NUL reach the function.
  // SysAllocString would stop at the first NUL.
  BSTR in = SysAllocStringLen(c.in.data(), static_cast<UINT>(c.in.size()));
  BSTR out = nullptr;
  KalvexUtil::EnforceCRLFInString(in, &out);
  ASSERT_NE(out, nullptr);
  // Even an unchanged text comes back as a separate string, since the caller frees input and
  // output independently.
  EXPECT_NE(out, in);
  EXPECT_EQ(std::wstring(BstrView(out)), c.out);
  SysFreeString(in);
  SysFreeString(out);
}

using namespace std::string_literals;
// One CR before the first NUL leaves the whole text as it is, bare line feeds included. In the
// last case the CR lies behind the NUL and goes unseen, so each line feed gains a CR, even the one
// that already had it: six characters become eight. The s suffix on the literals keeps their
// embedded NULs, which a plain pointer conversion would cut off.
INSTANTIATE_TEST_SUITE_P(
    Table, LineEnds,
    ::testing::Values(LineEndCase{"one_line_feed", L"a\nb", L"a\r\nb"},
                      LineEndCase{"trailing_line_feed", L"a\n", L"a\r\n"},
                      LineEndCase{"only_line_feeds", L"\n\n", L"\r\n\r\n"},
                      LineEndCase{"one_pair_keeps_bare_feeds", L"x\ny\r\nz\n", L"x\ny\r\nz\n"},
                      LineEndCase{"lone_carriage_return", L"a\rb\nc", L"a\rb\nc"},
                      LineEndCase{"no_line_feed", L"plain", L"plain"},
                      LineEndCase{"empty", L"", L""},
                      // The CR and LF tests look up to the first NUL; the conversion spans the text.
                      LineEndCase{"feed_after_nul_only", L"a\0b\nc"s, L"a\0b\nc"s},
                      LineEndCase{"carriage_return_after_nul", L"a\nb\0\r\n"s, L"a\r\nb\0\r\r\n"s}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LineEndsNull, ANullTextStaysNullAndANullOutIsIgnored) {
  BSTR out = SysAllocString(L"stale");
  BSTR stale = out;
  // A null input sets the out value to null without freeing what was there, so the test frees the
  // stale string itself.
  KalvexUtil::EnforceCRLFInString(nullptr, &out);
  EXPECT_EQ(out, nullptr);
  SysFreeString(stale);
  KalvexUtil::EnforceCRLFInString(nullptr, nullptr);
}

}  // namespace
}  // namespace kalvex
