/*
 * Loads the ONNX Runtime shared library once per process and wraps its C function table in owners
 * that turn status objects into Result errors. runtime_api() fills one shared slot, environment()
 * builds on it, and Session::open needs both. A caller creates SessionOptions, opens a Session,
 * wraps its input with TensorValue::over, calls run and reads the outputs by name with read_f32.
 * The release functions take the table from that slot without testing it, so an owned handle may
 * exist only after runtime_api() has succeeded.
 */
#include "semantic_search/onnx_runtime.h"

#include <dlfcn.h>
#include <fmt/format.h>

#include <mutex>
#include <optional>
#include <numeric>

namespace onnx {
namespace {

// dlopen keeps the library mapped for the rest of the process: the table it
// hands out must stay valid while any session lives.
struct Runtime {
    // Holds an error until runtime_api() stores the outcome of the first load, so reading it early
    // gives a failure and not an invalid pointer.
    Result<OrtApi const*> api { fail("ONNX Runtime was not loaded") };
};

Runtime& runtime() {
    static Runtime instance;
    return instance;
}

// The order is the priority. The link /proc/self/exe names the running binary, so the lookup does
// not depend on the working directory: for /opt/app/bin/tool the first candidate is
// /opt/app/bin/libonnxruntime.so.1. When the link cannot be read, that candidate is left out.
std::vector<std::filesystem::path> library_candidates() {
    std::vector<std::filesystem::path> candidates;
    std::error_code ec;
    auto executable = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) candidates.push_back(executable.parent_path() / "libonnxruntime.so.1");
#ifdef QUORVEL_ONNXRUNTIME_LIB
    candidates.emplace_back(QUORVEL_ONNXRUNTIME_LIB);
#endif
    return candidates;
}

// Takes ownership of a status; answers its message, or nothing on success.
std::optional<std::string> take_status(OrtApi const* api, OrtStatus* status) {
    if (!status) return std::nullopt;
    // The message text belongs to the status, so it is copied before the status is released.
    std::string message = api->GetErrorMessage(status);
    api->ReleaseStatus(status);
    return message;
}

// Consumes the status on both paths; the caller must not use or release it afterwards.
Result<void> check(OrtApi const* api, OrtStatus* status) {
    if (auto message = take_status(api, status)) return fail(std::move(*message));
    return {};
}

// Precondition: runtime_api() has succeeded, because the stored Result is dereferenced without a
// test.
OrtApi const* loaded_api() { return *runtime().api; }

// Runs its body once and keeps the outcome, so a failed creation is reported again on later calls
// and not retried.
Result<OrtEnv*> environment() {
    static std::once_flag once;
    static Result<OrtEnv*> env { fail("ONNX Runtime environment was not created") };
    std::call_once(once, [] {
        auto api = runtime_api();
        if (!api) {
            env = fail(api.error());
            return;
        }
        OrtEnv* created = nullptr;
        if (auto message = take_status(*api, (*api)->CreateEnv(ORT_LOGGING_LEVEL_WARNING, "quorvel", &created)))
            env = fail(std::move(*message));
        else
            env = created;  // lives for the whole process
    });
    return env;
}

}  // namespace

Result<OrtApi const*> open_runtime(std::filesystem::path const& path) {
    // RTLD_NOW resolves the library's functions here, so an unresolved one fails the load and not
    // a later call. RTLD_LOCAL keeps its symbols out of the global scope, hence the lookup through
    // the handle.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        char const* cause = dlerror();
        return fail(fmt::format("cannot load ONNX Runtime library {}: {}", path.string(), cause ? cause : "unknown error"));
    }
    auto get_api_base = reinterpret_cast<OrtGetApiBaseFn>(dlsym(handle, "OrtGetApiBase"));
    OrtApiBase const* base = get_api_base ? get_api_base() : nullptr;
    if (!base) {
        dlclose(handle);
        return fail(fmt::format("{} is not an ONNX Runtime library", path.string()));
    }
    char const* version = base->GetVersionString ? base->GetVersionString() : nullptr;
    OrtApi const* api = base->GetApi ? base->GetApi(ORT_API_VERSION_WANTED) : nullptr;
    if (!api) {
        // The version string lives inside the library, so the message is built before dlclose
        // unmaps it.
        std::string text = fmt::format("ONNX Runtime {} does not provide API version {}", version ? version : "(unknown)",
                                       ORT_API_VERSION_WANTED);
        dlclose(handle);
        return fail(std::move(text));
    }
    return api;
}

Result<OrtApi const*> runtime_api() {
    static std::once_flag once;
    std::call_once(once, [] {
        std::string causes;
        for (auto const& candidate : library_candidates()) {
            std::error_code ec;
            // A missing candidate is skipped silently, so it leaves no cause behind that could
            // hide a more useful one.
            if (!std::filesystem::is_regular_file(candidate, ec)) continue;
            auto api = open_runtime(candidate);
            if (api) {
                runtime().api = api;
                return;
            }
            // Keeps only the latest cause: when both candidates exist and fail, the second one's
            // error is reported.
            causes = api.error();
        }
        // Last resort: the system's own search path.
        auto api = open_runtime("libonnxruntime.so.1");
        // An existing candidate that failed to load explains more than a failed system search, so
        // its error wins; the search's own error is used only when no candidate file was found.
        runtime().api = api ? api : fail(causes.empty() ? api.error() : causes);
    });
    return runtime().api;
}

// unique_ptr calls these only for a non-null handle, which proves that the table was loaded.
void SessionOptions::Release::operator()(OrtSessionOptions* options) const { loaded_api()->ReleaseSessionOptions(options); }
void TensorValue::Release::operator()(OrtValue* value) const { loaded_api()->ReleaseValue(value); }
void Session::Release::operator()(OrtSession* session) const { loaded_api()->ReleaseSession(session); }

// Entries stay null until a run fills them, so nulls are skipped.
RunOutputs::~RunOutputs() {
    for (OrtValue* value : values_)
        if (value) loaded_api()->ReleaseValue(value);
}

Result<SessionOptions> SessionOptions::create() {
    OrtApi const* api = TRY(runtime_api());
    OrtSessionOptions* raw = nullptr;
    TRY(check(api, api->CreateSessionOptions(&raw)));
    SessionOptions options;
    // Ownership is taken before the next call that can fail, so an early return still releases the
    // options.
    options.options_.reset(raw);
    TRY(check(api, api->SessionOptionsSetEpSelectionPolicy(raw, OrtExecutionProviderDevicePolicy_MAX_EFFICIENCY)));
    return options;
}

Result<Session> Session::open(SessionOptions const& options, std::filesystem::path const& model_path) {
    OrtApi const* api = TRY(runtime_api());
    OrtEnv* env = TRY(environment());
    OrtSession* raw = nullptr;
    TRY(check(api, api->CreateSession(env, model_path.c_str(), options.get(), &raw)));
    Session session;
    session.session_.reset(raw);

    OrtAllocator* allocator = nullptr;
    TRY(check(api, api->GetAllocatorWithDefaultOptions(&allocator)));
    size_t count = 0;
    TRY(check(api, api->SessionGetOutputCount(raw, &count)));
    for (size_t i = 0; i < count; ++i) {
        char* name = nullptr;
        TRY(check(api, api->SessionGetOutputName(raw, i, allocator, &name)));
        session.output_names_.emplace_back(name);
        // The name was allocated by the runtime and is copied above, so it goes back to the same
        // allocator. A failure to free is ignored, but its status is still released.
        take_status(api, api->AllocatorFree(allocator, name));
    }
    return session;
}

namespace {

template <class T>
Result<OrtValue*> make_tensor(std::span<T> data, std::span<int64_t const> shape, ONNXTensorElementDataType type) {
    OrtApi const* api = TRY(runtime_api());
    // The 64-bit start value makes the whole product 64-bit. A shape of {2, 128} needs 256 values,
    // and an empty shape needs one.
    int64_t elements = std::accumulate(shape.begin(), shape.end(), int64_t { 1 }, std::multiplies<>());
    if (elements < 0 || static_cast<size_t>(elements) != data.size())
        return fail(fmt::format("shape holds {} values but the buffer has {}", elements, data.size()));
    OrtMemoryInfo* memory = nullptr;
    TRY(check(api, api->CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &memory)));
    OrtValue* value = nullptr;
    // The tensor refers to the caller's buffer and does not copy it. The length is passed in
    // bytes: 256 int64 values are 2048.
    auto status = api->CreateTensorWithDataAsOrtValue(memory, data.data(), data.size_bytes(), shape.data(), shape.size(),
                                                      type, &value);
    // Released before the status is checked, so the failure path does not leak it.
    api->ReleaseMemoryInfo(memory);
    TRY(check(api, status));
    return value;
}

}  // namespace

Result<TensorValue> TensorValue::over(std::span<int64_t> data, std::span<int64_t const> shape) {
    TensorValue tensor;
    tensor.value_.reset(TRY(make_tensor(data, shape, ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64)));
    return tensor;
}

Result<TensorValue> TensorValue::over(std::span<float> data, std::span<int64_t const> shape) {
    TensorValue tensor;
    tensor.value_.reset(TRY(make_tensor(data, shape, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT)));
    return tensor;
}

Result<RunOutputs> Session::run(char const* input_name, TensorValue const& input) const {
    OrtApi const* api = TRY(runtime_api());
    std::vector<char const*> names;
    for (auto const& name : output_names_) names.push_back(name.c_str());
    RunOutputs outputs;
    outputs.names_ = output_names_;
    // A null entry asks the runtime to allocate that output; `outputs` owns whatever it gets, even
    // when the run fails.
    outputs.values_.assign(names.size(), nullptr);
    OrtValue const* inputs[] = { input.get() };
    TRY(check(api, api->Run(session_.get(), nullptr, &input_name, inputs, 1, names.data(), names.size(),
                            outputs.values_.data())));
    return outputs;
}

Result<std::vector<float>> RunOutputs::read_f32(std::string_view name) const {
    OrtApi const* api = TRY(runtime_api());
    size_t index = 0;
    while (index < names_.size() && names_[index] != name) ++index;
    if (index == names_.size() || !values_[index]) return fail(fmt::format("model has no output named {}", name));
    OrtValue* value = values_[index];

    OrtTypeInfo* type_info = nullptr;
    TRY(check(api, api->GetTypeInfo(value, &type_info)));
    // Frees the type info on every return below. `tensor_info` only points into it and must not be
    // released separately.
    std::unique_ptr<OrtTypeInfo, void (*)(OrtTypeInfo*)> type_owner(type_info,
                                                                     [](OrtTypeInfo* t) { loaded_api()->ReleaseTypeInfo(t); });
    OrtTensorTypeAndShapeInfo const* tensor_info = nullptr;
    TRY(check(api, api->CastTypeInfoToTensorInfo(type_info, &tensor_info)));
    if (!tensor_info) return fail(fmt::format("output {} is not a tensor", name));
    ONNXTensorElementDataType element_type = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
    TRY(check(api, api->GetTensorElementType(tensor_info, &element_type)));
    if (element_type != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT)
        return fail(fmt::format("output {} holds element type {}, not f32", name, static_cast<int>(element_type)));
    size_t rank = 0;
    TRY(check(api, api->GetDimensionsCount(tensor_info, &rank)));
    std::vector<int64_t> dims(rank);
    TRY(check(api, api->GetDimensions(tensor_info, dims.data(), rank)));
    // Starting at one makes a rank-0 output a single value; {2, 3, 4} gives 24, and a zero
    // dimension gives none.
    size_t count = 1;
    for (int64_t dim : dims) {
        if (dim < 0) return fail(fmt::format("output {} has an unknown dimension", name));
        count *= static_cast<size_t>(dim);
    }
    void* data = nullptr;
    TRY(check(api, api->GetTensorMutableData(value, &data)));
    if (count > 0 && !data) return fail(fmt::format("output {} has no data", name));
    auto const* first = static_cast<float const*>(data);
    // Copies the values out, so the result outlives the RunOutputs that owns the tensor.
    return std::vector<float>(first, first + count);
}

}  // namespace onnx
