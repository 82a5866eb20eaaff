// Every GUID the module names: class identifiers, interface identifiers, categories and the type
// library id. One place, so a GUID is never written twice.
#pragma once

#include "platform/com/guid.h"
#include "platform/core/constants.h"
#include "platform/gis/hosted_extension_faces.h"

namespace kalvex {

// Classes served by the module, in class-table order.
inline constexpr CLSID CLSID_KalvexFDExtension = MakeGuid("C9C119F6-A49C-4BB9-948B-CF04C30701D4");
// Inline lets many source files include this header and still share one object per constant.
// Constexpr fixes the value before any run-time initialisation, so namespace-scope objects such as
// kEdgeTable in element_dispatch.cpp can read an identifier while they are being built.
inline constexpr CLSID CLSID_KalvexWorkspaceExtension = MakeGuid("4C1B151C-48C3-46C5-AB57-E6B941A1D00A");
inline constexpr CLSID CLSID_KalvexEnumFactoryImpl = MakeGuid("1FD5F857-20F7-4B0F-BABD-0A701C6FDBA5");
// This names the class to create; the face a caller then asks for is IID_INetworkJunction, a
// different value. Class and interface identifiers are both plain GUIDs in COM, so the compiler
// does not notice one passed for the other.
inline constexpr CLSID CLSID_NetworkJunction = MakeGuid("69244A33-366D-47C2-8C9C-96CAC2CD6A14");
inline constexpr CLSID CLSID_NetworkEdge = MakeGuid("6976B647-C243-49AB-9CFB-8D7E253F3B1A");
inline constexpr CLSID CLSID_NetworkTurn = MakeGuid("94B4C767-CC2B-41D5-A9DD-4F1F8FBCA1BA");
// The adjacencies have a class identifier in this list while the forward star has none.
// IKalvexQuery has a Create method for each of them.
inline constexpr CLSID CLSID_NetworkForwardStarAdjacencies = MakeGuid("C8D3323A-CA44-4303-AB9E-F92A19BB61CB");
inline constexpr CLSID CLSID_DEKalvexDataTypeFactory = MakeGuid("4932017A-81ED-49C9-81A9-736EFE4CD8EE");
inline constexpr CLSID CLSID_DEKalvex = MakeGuid("FF8808B7-E50C-45FE-84EA-1C061D7431F6");
inline constexpr CLSID CLSID_DEKalvexType = MakeGuid("4B24F738-C123-43E6-8DD9-CBF057F10AD0");
// An evaluator reports its class through INetworkEvaluator::get_CLSID, and an assignment gives its
// evaluator's through get_EvaluatorCLSID. If this value changed, an identifier kept from before
// would no longer name an evaluator, which is the case KX_E_EVALUATOR_NOT_CREATED stands for.
inline constexpr CLSID CLSID_NetworkConstantEvaluator = MakeGuid("318C4B91-F5D2-467A-996C-0AB51B0D8FF2");
// A field evaluator works for a source and not as the fallback for an element type; offering it as
// a default is the case of KX_E_FIELD_EVALUATOR_AS_DEFAULT.
inline constexpr CLSID CLSID_NetworkFieldEvaluator = MakeGuid("68055FC4-37D5-4BD0-81A5-CD177A29759C");
inline constexpr CLSID CLSID_NetworkScriptEvaluator = MakeGuid("FDF2BB9C-9EA4-4752-BC9C-67A5C6780606");
inline constexpr CLSID CLSID_NetworkScriptEvaluatorFunctions = MakeGuid("77B4488D-BD07-4A6D-9479-2EADF8CA761A");
inline constexpr CLSID CLSID_TurnFeatureClassInfo = MakeGuid("2A256369-A2B7-48A3-AAFE-EFDAE2B0036F");
inline constexpr CLSID CLSID_TurnUtilities = MakeGuid("B378264A-2E62-41BB-A0DA-7F3DF18EE082");
inline constexpr CLSID CLSID_TurnTableSwizzler = MakeGuid("883B0D9C-671F-4594-8126-EFC02C1703DC");
inline constexpr CLSID CLSID_SignpostStreetsTableSwizzler = MakeGuid("C674A0D7-9A16-4CBD-83F0-EF6306BCA23B");
inline constexpr CLSID CLSID_Kalvex = MakeGuid("5F1F09D6-571A-4B71-8DDE-DDA40C2A61BB");
inline constexpr CLSID CLSID_KalvexName = MakeGuid("8167FE6A-E992-4ECB-B6AE-E5DFE4655247");
inline constexpr CLSID CLSID_NetworkAssignment = MakeGuid("50581D83-DB47-4F7B-AF1F-D1AB469DD981");
inline constexpr CLSID CLSID_NetworkAttributeParameter = MakeGuid("BA43AB15-045D-4EB1-8526-EA65C4548D4A");
inline constexpr CLSID CLSID_NetworkAttribute = MakeGuid("A86F7CE3-37E0-4BEF-B66C-72B41796CF03");
inline constexpr CLSID CLSID_EvaluatedNetworkAttribute = MakeGuid("CF8D7B2F-628B-4F9D-B149-D5DB3CD32A35");
inline constexpr CLSID CLSID_NetworkSourceDirections = MakeGuid("29E5825C-6BCD-4063-A6DA-F943E8B262BD");
inline constexpr CLSID CLSID_Shields = MakeGuid("F2D646B4-F0D6-40B5-A798-823C1BFA4E99");
inline constexpr CLSID CLSID_XMLShield = MakeGuid("44EA257E-C9CE-4299-8BBB-8C137FF816CA");
inline constexpr CLSID CLSID_StreetNameFields = MakeGuid("FE4B2823-407B-418E-AB25-40D85767EA24");
inline constexpr CLSID CLSID_NetworkDirections = MakeGuid("F921BD59-A8AD-4425-B5A0-75BCE88D22FE");
inline constexpr CLSID CLSID_NetworkSource = MakeGuid("32E3D06D-F792-45EB-1089-A6EA57232BC0");
// System and feature junction sources fall under one rule in assignments: an edge direction given
// with either is the case of KX_E_JUNCTION_SOURCE_DIRECTION.
inline constexpr CLSID CLSID_SystemJunctionSource = MakeGuid("619F181F-4A40-4A95-BCEB-5CA7C8C63B60");
inline constexpr CLSID CLSID_JunctionFeatureSource = MakeGuid("74C871BD-648E-40C0-A46A-E38521216A7B");
// Edge sources are the kind that needs a direction in an assignment. It has to be 1 or 2; a value
// such as 0 is the case of KX_E_EDGE_SOURCE_DIRECTION.
inline constexpr CLSID CLSID_EdgeFeatureSource = MakeGuid("F2140D50-6B26-414D-A39F-F35AC54D10DE");
// Turn sources take no edge direction, as with junction sources, but the mistake has its own code,
// KX_E_TURN_SOURCE_DIRECTION, so a caller can tell the two apart.
inline constexpr CLSID CLSID_TurnFeatureSource = MakeGuid("44BB047B-C080-4597-B36B-E56905983C4C");
inline constexpr CLSID CLSID_GPKalvexMembership = MakeGuid("2AAE84D4-417C-4E61-946C-B3A20AAA80B8");

// Interfaces of the network sources.
inline constexpr IID IID_INetworkSource = MakeGuid("9212EF12-9A56-41DD-A9F7-B821A39D71E0");
inline constexpr IID IID_INetworkSourceEdit = MakeGuid("4D569D59-7DCC-42F2-9612-86A9B9A49F65");
inline constexpr IID IID_IEdgeFeatureSource = MakeGuid("7AB77607-D516-4441-9A66-7FFE84B2489E");
inline constexpr IID IID_IJunctionFeatureSource = MakeGuid("717681E0-156E-494E-8CEB-4671C39B40C1");
inline constexpr IID IID_ISystemJunctionSource = MakeGuid("A7FD182F-16F1-450F-93B2-5AE914FD649E");
inline constexpr IID IID_ISystemJunctionSourceEdit = MakeGuid("30BCBE59-93CA-45C6-801A-6D1D8173E99E");
inline constexpr IID IID_ITurnFeatureSource = MakeGuid("BE1C5736-E2DF-4838-A6CF-3E4F21A9E1CC");

// Component categories.
// The host's category: its workspaces create the classes registered in it.
inline constexpr CATID CATID_WorkspaceExtensions = ulvoForwardDeclare::CATID_WorkspaceExtensions;
// Taken from the host's constant so that the two values cannot drift apart. With a differing copy,
// classes would be registered under a category the host does not look in.
inline constexpr CATID CATID_FeatureDatasetExtensions = ulvoForwardDeclare::CATID_FeatureDatasetExtensions;
inline constexpr CATID CATID_GPDataTypeFactories = MakeGuid("CDA62C78-1221-4246-A622-61C354091657");
inline constexpr CATID CATID_ObjectClassDescriptions = MakeGuid("0813623A-A72E-11D2-8924-0000F877762D");
inline constexpr CATID CATID_MakerObjects = MakeGuid("C0CE08F6-9CC1-11D0-B4AD-0000F8037368");
// This is the standard COM category for classes that can be driven through automation, so the
// platform fixes the value and it has to stay as it is.
inline constexpr CATID CATID_Programmable = MakeGuid("40FC6ED5-2438-11CF-A3DB-080036F12502");

// The type library that the automation classes and registration name.
inline constexpr GUID LIBID_Kalvex = MakeGuid("0475BDB1-E5B2-4CA2-9127-B4B1683E70C2");

// Framework interfaces.
inline constexpr IID IID_IComObjectBase = MakeGuid("9F9650F1-5F49-4041-BA0F-D10BAFF1D7BC");
inline constexpr IID IID_IThreadInstanceRelease = MakeGuid("932AB930-A190-11D1-8467-0000F875B9C6");

// Dual interfaces of the scriptable classes.
inline constexpr IID IID_INetworkElement = MakeGuid("1E0B7C52-3A4D-4F69-8E21-6C9D0F3B5A47");
// The identifier stands for the exact method order of INetworkEdge in element_interfaces.h.
// Compiled callers bind to slots, so adding, removing or moving a method calls for a new
// identifier and not for an edit under this one. kEdgeTable also carries it, to name the interface
// its getters belong to.
inline constexpr IID IID_INetworkEdge = MakeGuid("EADCD556-0857-41D9-9714-03B0DBB16DFB");
inline constexpr IID IID_INetworkJunction = MakeGuid("E3D2D64E-C620-4262-888A-DC724A82F62D");
inline constexpr IID IID_INetworkTurn = MakeGuid("E284790C-E7B0-40C5-8EA8-146323BEDEFA");
inline constexpr IID IID_INetworkScriptEvaluatorFunctions = MakeGuid("58718F2B-880F-41F2-82CE-3BB3144C6866");
// Kept apart from the script face: INetworkScriptEvaluatorFunctions derives from IDispatch and
// reads a value by name, while this one derives from IUnknown and fills the values through
// LoadValues. The values have to be loaded before a script can look one up.
inline constexpr IID IID_INetworkScriptEvaluatorFunctionsSetup = MakeGuid("7B38AFE2-61A4-4972-9E50-4B1D92E46D6D");

}  // namespace kalvex

// Interfaces of the evaluators, the assignments and the evaluated attributes.
namespace kalvex {
// The face common to the evaluators. Constants and expressions are set through separate faces, so
// code that only initialises, validates and evaluates need not know which kind it holds.
inline constexpr IID IID_INetworkEvaluator = MakeGuid("BD8ECCEF-092D-43DD-80DC-04684BA60D60");
inline constexpr IID IID_INetworkEvaluatorInfo = MakeGuid("0FCB88F9-8B17-4ED8-99C7-C876F5DA8B7E");
// InterfaceMatch in evaluator_interfaces.h accepts this value and IID_INetworkEvaluatorInfo for
// the same base, which works because the second face adds no methods. A class needs only the
// second as its base to answer both.
inline constexpr IID IID_INetworkEvaluatorInfo2 = MakeGuid("8498DE86-9E39-4F92-9301-D1E9862B1DBD");
inline constexpr IID IID_INetworkConstantEvaluator = MakeGuid("2CE6CE13-A6AC-4633-BBA3-FF1B294CEE02");
inline constexpr IID IID_INetworkFieldEvaluator = MakeGuid("6337AB0F-7A5E-4DE6-BB75-492B407146FF");
// The script and field evaluator faces declare the same two methods but are unrelated types with
// separate identifiers. Asking for one of them tells the kinds apart, which a shared value would
// make impossible.
inline constexpr IID IID_INetworkScriptEvaluator = MakeGuid("9603B546-894D-4DCD-93ED-A2E046FAF32C");
inline constexpr IID IID_INetworkAssignment = MakeGuid("FBD8A119-8A85-47C7-BB35-531880E66E77");
inline constexpr IID IID_IEvaluatedNetworkAttribute = MakeGuid("DF7E61C9-423A-495E-B5AC-447EDFCF698C");
// InterfaceMatch pairs this with IID_IEvaluatedNetworkAttribute only. IID_INetworkAttribute is not
// among its matches although the first nine operations agree, so a class has to answer that
// identifier by other means.
inline constexpr IID IID_IEvaluatedNetworkAttribute2 = MakeGuid("F26DBB3C-E8DB-43F1-A507-22EDDCD4FF9D");
// The workspace extension's service face; validation only asks whether a container answers it.
inline constexpr IID IID_IKalvexWorkspaceServices = MakeGuid("7AD5639A-B9E2-4A97-A6C2-1EBB1AA5F2CE");
// The Kalvex name object's face with the stored ids and definition.
inline constexpr IID IID_IKalvexNameProperties = MakeGuid("C3F1E8A2-5B70-4D9C-8E26-A4B9D07F1E53");
}  // namespace kalvex

// Interfaces of the definition's parts and of the schema-item protocol.
namespace kalvex {
inline constexpr IID IID_ISchemaItemState = MakeGuid("4B97063B-EFB3-40EB-A43B-11731D619C68");
inline constexpr IID IID_ISchemaItemValidation = MakeGuid("AF0154A0-79A6-49DE-B374-1BEAF02B538D");
inline constexpr IID IID_IGPDescribe = MakeGuid("08692739-2FAE-45AB-9680-CE80DA34F14C");
// The definition's face, which INetworkEvaluator::Initialize takes beside the dataset's IKalvex.
// The two are separate interfaces, and a pointer to one cannot stand in for the other.
inline constexpr IID IID_IDEKalvex = MakeGuid("71E4AA21-1957-4224-B505-984C189AA520");
inline constexpr IID IID_IDEKalvex2 = MakeGuid("984CC1BC-CEB1-45E9-83C0-A1A758635C5F");
inline constexpr IID IID_IDEKalvexType = MakeGuid("5C83A1A5-382E-4F2B-A59E-F8C645FBF36B");
inline constexpr IID IID_INetworkAttribute = MakeGuid("686BFB3E-5D2B-404F-A662-FD3E91A63FFF");
inline constexpr IID IID_INetworkAttribute2 = MakeGuid("64B02199-229F-474F-A7DB-7FC2941641DA");
inline constexpr IID IID_INetworkAttributeUserData = MakeGuid("E17B6E05-B9D3-432D-88BE-7B074B8D1AE7");
inline constexpr IID IID_INetworkAttributeParameter = MakeGuid("1438C762-B4E6-4534-960A-066F7C49B300");
inline constexpr IID IID_INetworkDirections = MakeGuid("CDE6CA0C-2873-426D-9BAB-E7618C46EB49");
inline constexpr IID IID_INetworkDirections2 = MakeGuid("D2F8110F-8CD8-472F-B184-2DA7A988543C");
inline constexpr IID IID_INetworkSourceDirections = MakeGuid("6A73A9B5-94D9-48E7-9FB2-13FFDCAFB087");
inline constexpr IID IID_IShields = MakeGuid("42E6231E-5097-4EEA-837E-EC54559B1099");
inline constexpr IID IID_IXMLShield = MakeGuid("AF2FA492-9F13-4842-B5E0-CFC080CBDC71");
inline constexpr IID IID_IStreetNameFields = MakeGuid("78BDA11F-2A03-46BC-AFA9-4E2C0B011497");
inline constexpr IID IID_IGPKalvexDomain = MakeGuid("AC1BD3A5-AA1D-4B24-BB64-0554D59AF1FD");
inline constexpr IID IID_IGPKalvexMembership = MakeGuid("911AA830-945B-40B7-BD9B-97B451CFBE7A");
inline constexpr IID IID_IGPKalvexMembership2 = MakeGuid("BB75DA81-8DFE-4122-A9C2-86F07C539AD5");
// The host's extension faces that validation asks a Kalvex's container for.
inline constexpr IID IID_IWorkspaceExtension2 = MakeGuid("727F1038-6DF0-4972-B504-4A44CFEA2B57");
// iid_of takes the identifier from the host's own declaration, so there is no second literal to
// keep in step. The leading :: picks the global type even if kalvex comes to declare the same
// name.
inline constexpr IID IID_IFeatureDatasetExtension = iid_of<::IFeatureDatasetExtension>();  // the host declares it
inline constexpr IID IID_IFeatureDatasetExtension2 = MakeGuid("8E21C4D7-5A93-4F6B-B0E8-3C7D19A2F564");
}  // namespace kalvex

// Interfaces of the element objects' own faces, the forward star and the element enumerators.
namespace kalvex {
inline constexpr IID IID_INetworkElement64 = MakeGuid("4C2F9631-F37C-42DA-9362-3E15BA59EBB6");
inline constexpr IID IID_INetworkElementOwner = MakeGuid("4B07080C-FE1A-4176-AF2F-BBDD6DD26F75");
// Setup has an identifier apart from the dual face, so holding an INetworkEdge pointer does not by
// itself give access to it; that takes a separate query.
inline constexpr IID IID_INetworkEdgeSetup = MakeGuid("00F52355-3819-4290-AE5C-FA98729AD6A0");
inline constexpr IID IID_INetworkJunctionSetup = MakeGuid("2137FA46-92F6-401F-81B4-D11B53DA3A85");
inline constexpr IID IID_INetworkTurnSetup = MakeGuid("B79E5D89-4251-4581-B1B8-00AF1A08532D");
inline constexpr IID IID_IForwardStar = MakeGuid("986F0C72-691A-4639-B4BB-9F9A8A0829AA");
inline constexpr IID IID_IForwardStarSettings = MakeGuid("65D24BEA-7D73-43EB-B8E4-1F90C94824A5");
inline constexpr IID IID_IForwardStarAdjacencies = MakeGuid("79E4A805-E0F2-4502-82CD-B2EDE1495EF7");
inline constexpr IID IID_IForwardStarAdjacenciesSetup = MakeGuid("7668CC8F-FBDD-49AA-85D0-249C2DFE7D78");
// The result type of IKalvexQuery's searches by OID, position, range, source and element type.
// Such an enumerator comes back through an out pointer, whereas QueryEdge and its siblings take an
// element the caller already has.
inline constexpr IID IID_IEnumNetworkElement = MakeGuid("33AE2752-AAAE-4B31-A1EB-2460176FFD06");
inline constexpr IID IID_IEnumNetworkElementSetup = MakeGuid("44D70B79-A6D5-4FD6-9605-479E1B67D8ED");
}  // namespace kalvex

// Interfaces of the dataset object and of its owner link.
namespace kalvex {
inline constexpr IID IID_IKalvex = MakeGuid("6ACF07EF-E806-4248-9532-A95EDE9407A5");
inline constexpr IID IID_IKalvexAttributes = MakeGuid("0F70CC24-DDCA-4934-94DB-DE5DCA665A5C");
// The identifier of IKalvexQuery is written in its KX_INTERFACE line in element_interfaces.h, as
// is that of IKalvexTurns. Search there as well as here when tracing an identifier.
inline constexpr IID IID_IKalvexQuery2 = MakeGuid("01522F80-40B7-443D-BD2B-28B7F63EFE16");
inline constexpr IID IID_IKalvexBuild = MakeGuid("BA0DF2F7-3C7F-496F-834F-1B5C5FB875BA");
inline constexpr IID IID_IKalvexLogicalNetwork = MakeGuid("30D958B6-F948-4C15-9F95-1080950CB770");
inline constexpr IID IID_IKalvexEngine = MakeGuid("94068A21-80B9-4A3E-AC92-B50AA3A18F4D");
inline constexpr IID IID_IKalvexFlags = MakeGuid("83E654CE-63FE-4C3E-8BB6-6F01B2C4EB86");
inline constexpr IID IID_IKalvexRefresh = MakeGuid("0DF8FC4B-3153-48E7-8020-388CC9600883");
inline constexpr IID IID_IKalvexEvents = MakeGuid("929D5D41-E7FC-4352-8215-AA5753AA30A7");
inline constexpr IID IID_IKalvexEventSink = MakeGuid("AA9BD064-86B7-4E21-B4FC-B0016527E95F");
inline constexpr IID IID_IKalvexDataElementSource = MakeGuid("9771EBEC-16C2-461D-B057-F607FB5F1D5B");
inline constexpr IID IID_IKalvexDataElementSource2 = MakeGuid("B2385E2F-B211-4AFA-8CAD-0EC79297FA0D");
inline constexpr IID IID_IDatasetNameExtra = MakeGuid("649C9547-CD5C-4803-8524-80F017E080B2");
inline constexpr IID IID_IDatasetNameExtra2 = MakeGuid("2EC85CC2-E116-42E6-B8BB-C468F6839B3D");
inline constexpr IID IID_IKalvexStatus = MakeGuid("D43331A2-ABF9-4C2A-AEDA-53652159A2DF");
inline constexpr IID IID_IKalvexStatus2 = MakeGuid("7ACF9DD3-BCDD-4D7B-A761-515A8DD25D59");
inline constexpr IID IID_IKalvexStatus3 = MakeGuid("E78A5299-776C-426E-A10E-BD2A9893D953");
inline constexpr IID IID_IKalvexAttributeTable = MakeGuid("AC00223A-E130-4E3B-99BD-584B3D791365");
inline constexpr IID IID_IDatasetEditHooks = MakeGuid("D7C6D24B-41CE-4E42-8194-1B31656BFB67");
inline constexpr IID IID_IKalvexNoOpEvents = MakeGuid("F1A17480-1592-4836-A753-CAB1162B57DA");
inline constexpr IID IID_IKalvexNoOpEvents2 = MakeGuid("D32D9F6C-A1E8-4A9F-BD78-1AAF3908524D");
// The same lookup as for IFeatureDatasetExtension: the host's type has to carry an identifier, or
// this line does not compile.
inline constexpr IID IID_IAggregationOwner = iid_of<::IAggregationOwner>();  // the host declares it
inline constexpr IID IID_IDatasetContainerItems = MakeGuid("EAB0BDBA-3200-4AA9-8C97-01B2AA94D797");
}  // namespace kalvex

// Interfaces of the turn feature classes.
namespace kalvex {
inline constexpr IID IID_ITurnFeatureClassInfo = MakeGuid("0B63D131-F55A-4000-8279-6D8F358B19CC");
inline constexpr IID IID_IEnumLong = MakeGuid("6A8E014A-6387-4629-9C5C-12BFD988ACD8");
inline constexpr IID IID_ITurnUtilities = MakeGuid("5E0C7B39-2A84-4F16-9D3B-E6A17C40F852");
}  // namespace kalvex

// Interfaces of the catalog side.
namespace kalvex {
inline constexpr IID IID_IDatasetContainer2 = MakeGuid("B0E4D8F1-6A37-4C2E-9D15-83F2A7C60B49");
// A number at the end of a name means nothing to QueryInterface, which compares identifiers alone.
// An object that supports this face and IDatasetContainer2 has to match each value explicitly, as
// the InterfaceMatch specialisations do for the evaluator faces.
inline constexpr IID IID_IDatasetContainer3 = MakeGuid("C1F5E902-7B48-4D3F-8E26-94A3B8D71C5A");
inline constexpr IID IID_IKalvexEnumFactory = MakeGuid("D2A6FA13-8C59-4E40-9F37-A5B4C9E82D6B");
}  // namespace kalvex
