// The real model behind the service: the loader and both encoders.
#include "semantic_search/semantic_search.h"

SemanticBackend SemanticBackend::real() {
    return SemanticBackend {
        .load_model = [](SemanticModelSpec spec, StatusSink const& status) { return model::load_model(std::move(spec), status); },
        .embed_text = [](SemanticModel const& model, std::string_view text) { return model::embed_text(model, text); },
        .embed_image = [](SemanticModel const& model, support::FileToRead const& file) { return model::embed_image(model, file); },
    };
}
