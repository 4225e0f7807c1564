// The model loader with its sources made explicit, so that the packaged
// folders and the model hub can be chosen by the caller.
#pragma once

#include "semantic_search/model_hub.h"
#include "semantic_search/semantic_search.h"

namespace model {

struct ModelSources {
    // Candidate base folders, tried in order for models/<model key>.
    std::vector<std::filesystem::path> base_folders;
    // Settings of the model-hub client; asked for only when no packaged
    // folder qualifies.
    std::function<Result<hub::HubSettings>()> hub_settings;
};

Result<std::shared_ptr<SemanticModel const>> load_model_from(SemanticModelSpec spec, StatusSink const& status,
                                                             ModelSources const& sources);

}  // namespace model
