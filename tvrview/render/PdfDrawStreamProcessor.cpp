/*
 * Keys an inline image by the MD5 of its bytes, fetches it from the page's resources and records
 * it in the compiled stream's list.
 */
#include "PdfDrawStreamProcessor.h"

#include "Image.h"
#include "Tok.h"

#include <algorithm>

namespace qm::render {

using namespace qm::pdf;

// --- inline images -------------------------------------------------------------------

std::string inlineImageKey(PageRes* resources, std::vector<std::shared_ptr<Image>>* kept, Tok* dict,
                           const char* data, int length) {
    std::string key = md5Hex(data, length);
    if (!resources) return key;
    std::shared_ptr<Image> image = resources->inlineImage(key, dict, data, length);
    if (!image) return std::string();
    // The search keeps a repeated image in the list once.
    if (kept && std::find(kept->begin(), kept->end(), image) == kept->end()) kept->push_back(image);
    return key;
}

}  // namespace qm::render
