/*
 * Passes the annotation request on to the library's full-text provider; without a provider, the
 * caller gets an already rejected future behind the same publisher type.
 */
#include "lib/ops/AssetAnnotations.h"

namespace lv::ops {

reactive::AnyPublisher<FullTextProvider::AnnotationMap, AnyError> annotations(const LvDbStore& store,
                                                                              const QSet<QString>& assets) {
    if (const auto provider = store.database()->ftsProvider())
        return provider->annotationsPublisher(assets);
    return EnhancedFuture<FullTextProvider::AnnotationMap, AnyError>::rejected(
               AnyError(LvDbError::notOpened()))
        .eraseToAnyPublisher();
}

} // namespace lv::ops
