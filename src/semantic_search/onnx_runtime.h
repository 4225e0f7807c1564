// A thin owner layer over the ONNX Runtime C API: the shared library is
// opened at run time (so the program starts, and search reports an error,
// when it is missing), the environment is created once per process, and
// sessions, values and statuses are released by their owners.
#pragma once

#include "semantic_search/onnx_runtime_api.h"
#include "support/result.h"

#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace onnx {

// Opens the runtime library at `path` and checks that it offers the table
// version we were written against. Does not cache; used by runtime_api().
Result<OrtApi const*> open_runtime(std::filesystem::path const& path);

// The process-wide runtime table, opened on first use from the first
// library candidate that exists: beside the executable, then the build's
// own copy, then the system's search path. A failure is remembered.
Result<OrtApi const*> runtime_api();

class SessionOptions {
public:
    // Default options with the execution-provider selection policy the
    // encoders use; the first call also loads the runtime.
    static Result<SessionOptions> create();
    OrtSessionOptions* get() const { return options_.get(); }

private:
    struct Release { void operator()(OrtSessionOptions*) const; };
    std::unique_ptr<OrtSessionOptions, Release> options_;
};

// Output values of one run, released together.
class RunOutputs {
public:
    RunOutputs() = default;
    RunOutputs(RunOutputs&&) noexcept = default;
    RunOutputs& operator=(RunOutputs&&) noexcept = default;
    ~RunOutputs();

    // All values of the output called `name` as f32, in row-major order.
    Result<std::vector<float>> read_f32(std::string_view name) const;

private:
    friend class Session;
    std::vector<std::string> names_;
    std::vector<OrtValue*> values_;
};

// A tensor value over memory the caller keeps alive until the run ends.
class TensorValue {
public:
    static Result<TensorValue> over(std::span<int64_t> data, std::span<int64_t const> shape);
    static Result<TensorValue> over(std::span<float> data, std::span<int64_t const> shape);
    OrtValue const* get() const { return value_.get(); }

private:
    struct Release { void operator()(OrtValue*) const; };
    std::unique_ptr<OrtValue, Release> value_;
};

class Session {
public:
    // Creates the environment on first use, then a session over the model
    // file. The cause of a failure is the runtime's own message.
    static Result<Session> open(SessionOptions const& options, std::filesystem::path const& model_path);

    // Runs with one input and asks for every output.
    Result<RunOutputs> run(char const* input_name, TensorValue const& input) const;

    std::vector<std::string> const& output_names() const { return output_names_; }

private:
    struct Release { void operator()(OrtSession*) const; };
    std::unique_ptr<OrtSession, Release> session_;
    std::vector<std::string> output_names_;
};

}  // namespace onnx
