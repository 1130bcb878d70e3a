/*
 * Sets up the repositories and the private apt that the tests work against. build() turns an Offer
 * into a package file, fill() puts such files into a repository, and addSource() and makeLocal()
 * create the repositories it fills. Sources are also registered with the private apt, the local
 * repository is not. Call update() after the last addSource(), so that apt reads the indexes of
 * them all.
 */
#pragma once

// A repository to upgrade or fill from apt, external sources (file: repositories) and a private apt that
// knows them, for the upgrade and download tests.
#include "tests/support/aptroot.h"
#include "tests/support/debbuilder.h"
#include "tests/support/temprepo.h"

#include <QTemporaryDir>

#include <memory>
#include <vector>

// The tests fill this by position, so the order of the fields matters: {"tool", "1.0", "i386"}
// leaves section and description at their defaults.
struct Offer
{
    QString name;
    QString version;
    QString architecture = QStringLiteral("amd64");
    QString section = QStringLiteral("misc");
    QString description = QStringLiteral("test package");
};

// One repository to upgrade, external sources and a private apt that knows them.
class World
{
public:
    World() { m_apt.setAsEnvironment(); }

    bool isValid() const { return m_dir.isValid() && m_apt.isValid(); }
    AptRoot &apt() { return m_apt; }
    // Valid only after makeLocal(), which creates the repository.
    TempRepo &local() { return *m_local; }
    // Counts from 0 in the order of the successful addSource() calls; at() throws for an index out
    // of range.
    TempRepo &source(int index) { return *m_sources.at(size_t(index)); }

    QString build(const Offer &offer)
    {
        DebSpec spec;
        spec.name = offer.name;
        spec.version = offer.version;
        spec.architecture = offer.architecture;
        spec.section = offer.section;
        spec.priority = QStringLiteral("optional");
        spec.description = offer.description;
        QString error;
        // The counter gives each build its own folder (debs-1, debs-2), so two builds with the
        // same name, version and architecture do not overwrite each other.
        const QString file =
            DebBuilder::build(spec, m_dir.filePath(QStringLiteral("debs-%1").arg(++m_builds)), &error);
        if (file.isEmpty()) {
            m_error = error;
        }
        return file;
    }

    bool addSource(const QList<Offer> &offers,
                   const QStringList &components = {QStringLiteral("main"), QStringLiteral("contrib")})
    {
        auto repo =
            std::make_unique<TempRepo>(m_dir.filePath(QStringLiteral("source-%1").arg(m_sources.size())));
        repo->setArchitectures({QStringLiteral("amd64"), QStringLiteral("i386")});
        repo->setComponents(components);
        // The order matters: apt learns of the repository only once it exists and is filled.
        if (!repo->create() || !fill(*repo, offers) || !m_apt.addRepo(*repo)) {
            m_error += repo->lastError() + m_apt.lastError();
            return false;
        }
        m_sources.push_back(std::move(repo));
        return true;
    }

    bool makeLocal(const QList<Offer> &packages, const QStringList &architectures = {QStringLiteral("amd64")},
                   const QStringList &components = {QStringLiteral("main")})
    {
        m_local = std::make_unique<TempRepo>(m_dir.filePath(QStringLiteral("local")));
        m_local->setArchitectures(architectures);
        m_local->setComponents(components);
        if (!m_local->create() || !fill(*m_local, packages)) {
            m_error += m_local->lastError();
            return false;
        }
        return true;
    }

    bool update()
    {
        if (!m_apt.update()) {
            m_error += m_apt.lastError();
            return false;
        }
        return true;
    }

    bool fill(TempRepo &repo, const QList<Offer> &offers)
    {
        // Stops at the first failure; the offers before it stay in the repository.
        for (const Offer &offer : offers) {
            const QString file = build(offer);
            // The part of the section before the slash names the component: "contrib/misc" goes to
            // contrib, plain "misc" to main.
            const QString component = offer.section.contains(QLatin1Char('/'))
                                          ? offer.section.section(QLatin1Char('/'), 0, 0)
                                          : QStringLiteral("main");
            if (file.isEmpty() || !repo.include(file, component)) {
                m_error += repo.lastError();
                return false;
            }
        }
        return true;
    }

    QString error() const { return m_error; }

private:
    // Declared before the repositories, so it is destroyed after them and their folders outlive
    // the objects.
    QTemporaryDir m_dir;
    AptRoot m_apt;
    std::vector<std::unique_ptr<TempRepo>> m_sources;
    std::unique_ptr<TempRepo> m_local;
    int m_builds = 0;
    QString m_error;
};
