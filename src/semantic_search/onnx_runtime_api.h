// Our own declarations of the ONNX Runtime C API, covering only what the
// encoders use. The runtime hands out one table of function pointers; the
// table only ever grows at its end, so each entry keeps the slot it was
// given when it was introduced. The entries we call are named, the ones in
// between are kept as unnamed slots, and the static_asserts below pin every
// named entry to its slot number.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// The table version this program asks for (runtime 1.24).
inline constexpr uint32_t ORT_API_VERSION_WANTED = 24;

// These types are never defined here: the program only passes their pointers back to the runtime,
// so their layout does not matter.
struct OrtEnv;
struct OrtStatus;
struct OrtMemoryInfo;
struct OrtSession;
struct OrtValue;
struct OrtRunOptions;
struct OrtTypeInfo;
struct OrtTensorTypeAndShapeInfo;
struct OrtSessionOptions;
struct OrtAllocator;

enum OrtErrorCode : int {
    ORT_OK = 0,
};

// The level given to CreateEnv is the lowest severity that is logged, so WARNING lets 2, 3 and 4
// through.
enum OrtLoggingLevel : int {
    ORT_LOGGING_LEVEL_VERBOSE = 0,
    ORT_LOGGING_LEVEL_INFO = 1,
    ORT_LOGGING_LEVEL_WARNING = 2,
    ORT_LOGGING_LEVEL_ERROR = 3,
    ORT_LOGGING_LEVEL_FATAL = 4,
};

// The numbers cross the library boundary and must match the runtime's. The list is partial, but
// the fixed int type lets an unlisted value be held and printed, as read_f32 does in its error
// text.
enum ONNXTensorElementDataType : int {
    ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED = 0,
    ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT = 1,
    ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64 = 7,
};

enum OrtAllocatorType : int {
    OrtDeviceAllocator = 0,
    OrtArenaAllocator = 1,
};

enum OrtMemType : int {
    OrtMemTypeDefault = 0,
};

// Only the values 0 and 5 are declared; the numbers between them are not free for other uses, as
// the runtime interprets them.
enum OrtExecutionProviderDevicePolicy : int {
    OrtExecutionProviderDevicePolicy_DEFAULT = 0,
    OrtExecutionProviderDevicePolicy_MAX_EFFICIENCY = 5,
};

using OrtStatusPtr = OrtStatus*;

struct OrtApi;

// The one structure reached by symbol name, through OrtGetApiBase. GetApi answers null when the
// library does not offer the requested version, and open_runtime turns that into an error.
struct OrtApiBase {
    OrtApi const* (*GetApi)(uint32_t version);
    char const* (*GetVersionString)();
};

using OrtGetApiBaseFn = OrtApiBase const* (*)();

// Order and size are the contract: every member fills whole pointer-sized slots, and an array
// named slots_a_b needs b - a + 1 elements. So slots_11_30 has 20, which puts the next entry at
// slot 31. Functions that return a status give null on success; otherwise the caller owns the
// status and must release it.
struct OrtApi {
    void* slot_0;  // CreateStatus
    void* slot_1;  // GetErrorCode
    char const* (*GetErrorMessage)(OrtStatus const* status);  // 2
    OrtStatusPtr (*CreateEnv)(OrtLoggingLevel level, char const* log_id, OrtEnv** out);  // 3
    void* slots_4_6[3];
    OrtStatusPtr (*CreateSession)(OrtEnv const* env, char const* model_path, OrtSessionOptions const* options,
                                  OrtSession** out);  // 7
    void* slot_8;
    // The name and value arrays run in parallel: `input_count` covers both input arrays,
    // `output_count` both output arrays.
    OrtStatusPtr (*Run)(OrtSession* session, OrtRunOptions const* run_options, char const* const* input_names,
                        OrtValue const* const* inputs, size_t input_count, char const* const* output_names,
                        size_t output_count, OrtValue** outputs);  // 9
    OrtStatusPtr (*CreateSessionOptions)(OrtSessionOptions** out);  // 10
    void* slots_11_30[20];
    OrtStatusPtr (*SessionGetOutputCount)(OrtSession const* session, size_t* out);  // 31
    void* slots_32_36[5];
    // The name is allocated with the given allocator and must be freed through AllocatorFree with
    // that same allocator.
    OrtStatusPtr (*SessionGetOutputName)(OrtSession const* session, size_t index, OrtAllocator* allocator,
                                         char** out);  // 37
    void* slots_38_48[11];
    // `data_bytes` counts bytes, while `shape_len` counts dimensions. The buffer stays the
    // caller's and must outlive the value.
    OrtStatusPtr (*CreateTensorWithDataAsOrtValue)(OrtMemoryInfo const* info, void* data, size_t data_bytes,
                                                   int64_t const* shape, size_t shape_len,
                                                   ONNXTensorElementDataType type, OrtValue** out);  // 49
    void* slot_50;
    // The pointer handed out belongs to the value and dies with it.
    OrtStatusPtr (*GetTensorMutableData)(OrtValue* value, void** out);  // 51
    void* slots_52_54[3];
    // Gives null without an error status when the type is not a tensor, so callers must test the
    // result as well as the status.
    OrtStatusPtr (*CastTypeInfoToTensorInfo)(OrtTypeInfo const* type_info,
                                             OrtTensorTypeAndShapeInfo const** out);  // 55
    void* slots_56_59[4];
    OrtStatusPtr (*GetTensorElementType)(OrtTensorTypeAndShapeInfo const* info,
                                         ONNXTensorElementDataType* out);  // 60
    OrtStatusPtr (*GetDimensionsCount)(OrtTensorTypeAndShapeInfo const* info, size_t* out);  // 61
    // `count` is the room in `dims`; read_f32 sizes it with GetDimensionsCount first.
    OrtStatusPtr (*GetDimensions)(OrtTensorTypeAndShapeInfo const* info, int64_t* dims, size_t count);  // 62
    void* slots_63_65[3];
    OrtStatusPtr (*GetTypeInfo)(OrtValue const* value, OrtTypeInfo** out);  // 66
    void* slots_67_68[2];
    OrtStatusPtr (*CreateCpuMemoryInfo)(OrtAllocatorType type, OrtMemType mem_type, OrtMemoryInfo** out);  // 69
    void* slots_70_75[6];
    OrtStatusPtr (*AllocatorFree)(OrtAllocator* allocator, void* p);  // 76
    void* slot_77;
    // This allocator belongs to the runtime and is not released by the caller.
    OrtStatusPtr (*GetAllocatorWithDefaultOptions)(OrtAllocator** out);  // 78
    void* slots_79_91[13];
    // The release functions return nothing, so they can be called from destructors without a
    // status to handle.
    void (*ReleaseEnv)(OrtEnv* input);                                 // 92
    void (*ReleaseStatus)(OrtStatus* input);                           // 93
    void (*ReleaseMemoryInfo)(OrtMemoryInfo* input);                   // 94
    void (*ReleaseSession)(OrtSession* input);                         // 95
    void (*ReleaseValue)(OrtValue* input);                             // 96
    void* slot_97;                                                     // ReleaseRunOptions
    void (*ReleaseTypeInfo)(OrtTypeInfo* input);                       // 98
    void* slot_99;                                                     // ReleaseTensorTypeAndShapeInfo
    void (*ReleaseSessionOptions)(OrtSessionOptions* input);           // 100
    // Slots 101 to 304 make 204 entries, which puts the next one at 305. That is the highest slot
    // declared, so a shorter table would be read past its end; asking GetApi for the wanted
    // version guards against this.
    void* slots_101_304[204];
    OrtStatusPtr (*SessionOptionsSetEpSelectionPolicy)(OrtSessionOptions* options,
                                                       OrtExecutionProviderDevicePolicy policy);  // 305
};

}  // extern "C"

// Divides the byte offset by the pointer size: with 8-byte pointers CreateSession sits at byte 56,
// which is slot 7. Only the position is checked; a wrong parameter list still compiles.
#define QUORVEL_ORT_SLOT(name, slot) \
    static_assert(offsetof(OrtApi, name) / sizeof(void*) == (slot), #name " has moved from its slot")
QUORVEL_ORT_SLOT(GetErrorMessage, 2);
QUORVEL_ORT_SLOT(CreateEnv, 3);
QUORVEL_ORT_SLOT(CreateSession, 7);
QUORVEL_ORT_SLOT(Run, 9);
QUORVEL_ORT_SLOT(CreateSessionOptions, 10);
// Also guards the array before it: with 19 elements in slots_11_30 this entry would land in slot
// 30 and the build would stop. A newly named entry needs its own line here, and the arrays around
// it must be split to keep the total.
QUORVEL_ORT_SLOT(SessionGetOutputCount, 31);
QUORVEL_ORT_SLOT(SessionGetOutputName, 37);
QUORVEL_ORT_SLOT(CreateTensorWithDataAsOrtValue, 49);
QUORVEL_ORT_SLOT(GetTensorMutableData, 51);
QUORVEL_ORT_SLOT(CastTypeInfoToTensorInfo, 55);
QUORVEL_ORT_SLOT(GetTensorElementType, 60);
QUORVEL_ORT_SLOT(GetDimensionsCount, 61);
QUORVEL_ORT_SLOT(GetDimensions, 62);
QUORVEL_ORT_SLOT(GetTypeInfo, 66);
QUORVEL_ORT_SLOT(CreateCpuMemoryInfo, 69);
QUORVEL_ORT_SLOT(AllocatorFree, 76);
QUORVEL_ORT_SLOT(GetAllocatorWithDefaultOptions, 78);
QUORVEL_ORT_SLOT(ReleaseEnv, 92);
QUORVEL_ORT_SLOT(ReleaseStatus, 93);
QUORVEL_ORT_SLOT(ReleaseMemoryInfo, 94);
QUORVEL_ORT_SLOT(ReleaseSession, 95);
QUORVEL_ORT_SLOT(ReleaseValue, 96);
QUORVEL_ORT_SLOT(ReleaseTypeInfo, 98);
QUORVEL_ORT_SLOT(ReleaseSessionOptions, 100);
QUORVEL_ORT_SLOT(SessionOptionsSetEpSelectionPolicy, 305);
#undef QUORVEL_ORT_SLOT
