/*
 * Asks fontconfig for the default sans-serif and monospace families and for the installed ones,
 * and answers font questions from the result. The first question that reaches answers() runs all
 * the lookups; later ones read the same cached strings. A font installed while the program runs is
 * therefore not seen until the next start. A failed lookup leaves its field empty and is not tried
 * again.
 */
#include "app/util/SystemFonts.h"

#include <fontconfig/fontconfig.h>

#include <memory>
#include <mutex>

namespace lv::SystemFonts {

namespace {

QString matchFamily(const char* generic) {
    if (!FcInit())
        return {};
    std::unique_ptr<FcPattern, decltype(&FcPatternDestroy)> pattern(
        FcNameParse(reinterpret_cast<const FcChar8*>(generic)), FcPatternDestroy);
    if (!pattern)
        return {};
    // FcFontMatch expects both substitutions first: the user's configuration rules add real
    // families for the generic name, then defaults fill what is still unset.
    FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern);
    FcDefaultSubstitute(pattern.get());
    FcResult result = FcResultNoMatch;
    std::unique_ptr<FcPattern, decltype(&FcPatternDestroy)> match(
        FcFontMatch(nullptr, pattern.get(), &result), FcPatternDestroy);
    FcChar8* family = nullptr;
    if (!match || FcPatternGetString(match.get(), FC_FAMILY, 0, &family) != FcResultMatch || !family)
        return {};
    // The string belongs to the match pattern, so it is copied before the pattern is freed on
    // return.
    return QString::fromUtf8(reinterpret_cast<const char*>(family));
}

// Looked up once: fontconfig's answers do not change while the program runs,
// and the preferences ask for them with every payload made.
struct Answers {
    QString sans;
    QString monospace;
    QStringList families;
};

const Answers& answers() {
    static Answers cached;
    static std::once_flag once;
    std::call_once(once, [] {
        cached.sans = matchFamily("sans-serif");
        cached.monospace = matchFamily("monospace");
        if (!FcInit())
            return;
        std::unique_ptr<FcPattern, decltype(&FcPatternDestroy)> all(FcPatternCreate(), FcPatternDestroy);
        std::unique_ptr<FcObjectSet, decltype(&FcObjectSetDestroy)> wanted(
            FcObjectSetBuild(FC_FAMILY, nullptr), FcObjectSetDestroy);
        std::unique_ptr<FcFontSet, decltype(&FcFontSetDestroy)> fonts(
            FcFontList(nullptr, all.get(), wanted.get()), FcFontSetDestroy);
        if (!fonts)
            return;
        for (int i = 0; i < fonts->nfont; ++i) {
            FcChar8* family = nullptr;
            // A font can carry several family names, such as one per language; n walks them until
            // fontconfig has no more.
            for (int n = 0; FcPatternGetString(fonts->fonts[i], FC_FAMILY, n, &family) == FcResultMatch; ++n)
                cached.families << QString::fromUtf8(reinterpret_cast<const char*>(family));
        }
        cached.families.sort(Qt::CaseInsensitive);
        // Only exact repeats go: names that differ in case both stay.
        cached.families.removeDuplicates();
    });
    return cached;
}

} // namespace

QString sansFamily() {
    return answers().sans;
}

QString monospaceFamily() {
    return answers().monospace;
}

QStringList installedFamilies() {
    return answers().families;
}

bool isInstalled(const QString& family) {
    return !family.isEmpty() && answers().families.contains(family, Qt::CaseInsensitive);
}

QString installedOr(const QString& family, const QString& fallback) {
    return isInstalled(family) ? family : fallback;
}

} // namespace lv::SystemFonts
