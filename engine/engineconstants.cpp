/*
 * Builds the regular expressions that pick values out of package control data, one accessor for
 * each pattern, and returns them by reference so that callers share one compiled object.
 */
#include "engine/engineconstants.h"

namespace EngineConstants {

// The function-local static is built on the first call, so no expression depends on the start
// order of globals, and C++ makes that first call thread-safe.
#define NIMB_EXPRESSION(function, pattern)                                                                   \
    const QRegularExpression &function()                                                                     \
    {                                                                                                        \
        static const QRegularExpression expression(QStringLiteral(pattern));                                 \
        return expression;                                                                                   \
    }

// Without the multiline option ^ matches only at the start of the text passed in; "Package: vim"
// gives " vim", with its leading space.
NIMB_EXPRESSION(packageExpression, "^Package:(?<word>.*$)")
NIMB_EXPRESSION(versionExpression, "^Version:(?<word>.*$)")
NIMB_EXPRESSION(maintainerExpression, "^Maintainer:(?<word>.*$)")
NIMB_EXPRESSION(descriptionExpression, "^Description:(?<word>.*$)")
NIMB_EXPRESSION(dependsExpression, "^Depends:(?<word>.*$)")
NIMB_EXPRESSION(sectionExpression, "^Section:(?<word>.*$)")
NIMB_EXPRESSION(architectureExpression, "^Architecture:(?<word>.*$)")
NIMB_EXPRESSION(filenameExpression, "^Filename:(?<word>.*$)")
NIMB_EXPRESSION(constraintExpression, ".*\\(\\s*(?<op><<|<=|<|=|>=|>>|>)\\s*(?<version>[^\\s]+)\\s*\\).*$")
NIMB_EXPRESSION(dependNameExpression, "^\\s*(?<package>[^\\s]+)\\s*\\(?.*")
NIMB_EXPRESSION(componentSectionExpression, "(?<component>.*)/(?<section>.*)")

#undef NIMB_EXPRESSION

} // namespace EngineConstants
