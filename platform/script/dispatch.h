// Late-bound calls on automation objects through IDispatch::GetIDsOfNames and Invoke.
#pragma once

#include <string>
#include <vector>

#include "platform/script/value.h"

namespace kxscript {

// The member's dispatch id; error 438 when the object does not know the name.
DISPID MemberId(IDispatch* object, const std::wstring& name);
// Looks a member up without failing: false when unknown.
bool FindMemberId(IDispatch* object, const std::wstring& name, DISPID* id);

// Calls a member with its arguments in call order. Arguments flagged in byRef travel by reference
// and come back changed in args. A failure of the object is raised as a script error.
Value InvokeMember(IDispatch* object, DISPID id, WORD flags, std::vector<Value>& args,
                   const std::vector<bool>* byRef);
// Assigns a property (with index arguments); asReference for Set.
void PutMember(IDispatch* object, DISPID id, std::vector<Value>& args, const Value& value, bool asReference);

// The script error number for an object's failure code.
int32_t ErrorNumberOf(HRESULT hr);

}  // namespace kxscript
