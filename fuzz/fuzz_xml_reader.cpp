// Arbitrary text as an XML document: read as a root object by its type, and walked element by
// element through every typed read.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/core/text.h"
#include "platform/core/variant_holder.h"
#include "platform/xml/xml_document.h"

namespace {

void Walk(IXMLSerializeData* data, int depth) {
  LONG count = 0;
  if (FAILED(data->get_ElementCount(&count)) || depth > 4) return;
  for (LONG i = 0; i < count && i < 64; ++i) {
    BString text;
    data->GetString(i, &text);
    VARIANT_BOOL flag;
    data->GetBoolean(i, &flag);
    LONG number;
    data->GetInteger(i, &number);
    Variant value;
    data->GetVariant(i, &value);
    BString name;
    if (SUCCEEDED(data->GetElementName(i, &name))) {
      LONG index = -1;
      data->Find(name, &index);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::wstring text = Utf8ToWide(std::string_view(reinterpret_cast<const char*>(data), size));
  ComPtr<IUnknown> object;
  if (SUCCEEDED(XmlDeserializeFromText(text.c_str(), IID_IUnknown, object.VoidAddress()))) {
    // What was read must write again.
    BString xml;
    XmlSerializeToText(object.Get(), L"Root", &xml);
  }
  ComPtr<IXMLSerializeData> reader;
  if (SUCCEEDED(XmlCreateReader(text.c_str(), &reader))) Walk(reader.Get(), 0);
  return 0;
}
