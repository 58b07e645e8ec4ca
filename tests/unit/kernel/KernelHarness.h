#pragma once

#include <ctime>

#include "Kernel.h"
#include "ShippedFiles.h"
#include "SimCard.h"
#include "SimCardDevice.h"
#include "TestPki.h"

#include <QByteArray>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// One simulated card in front of a kernel configured with the test CA key.
class KernelHarness
{
public:
    static emvsim::TestPki &pki()
    {
        static emvsim::TestPki shared;
        return shared;
    }

    explicit KernelHarness(const std::string &profileName)
        : profile(emvsim::CardProfile::named(profileName))
    {
        pki().writeCaFile(dir.path().toStdString());
    }

    // Edits the card profile: "section/key = value" entries separated by ';',
    // a value of "-" removes the key.
    void edit(const QString &edits)
    {
        for (const QString &e : edits.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            const auto eq = e.indexOf(QLatin1Char('='));
            const QStringList where = e.left(eq).trimmed().split(QLatin1Char('/'));
            const QString value = e.mid(eq + 1).trimmed();
            if (value == QLatin1StringView("-"))
                profile.remove(where[0].toStdString(), where[1].toStdString());
            else
                profile.set(where[0].toStdString(), where[1].toStdString(), value.toStdString());
        }
    }

    // Replaces bytes of one record of the kernel's "kernel.app" (written to the
    // override folder, starting from the shipped file).
    void patchKernelApp(int record, std::size_t offset, const QByteArray &bytes)
    {
        QFile f(dir.filePath(QStringLiteral("kernel.app")));
        QByteArray app;
        if (f.exists() && f.open(QIODevice::ReadOnly)) {
            app = f.readAll();
            f.close();
        } else {
            const std::vector<std::uint8_t> shipped = emv::shippedKernelApp();
            app = QByteArray(reinterpret_cast<const char *>(shipped.data()),
                             qsizetype(shipped.size()));
        }
        app.replace(qsizetype(record * 670 + offset), bytes.size(), bytes);
        if (f.open(QIODevice::WriteOnly))
            f.write(app);
    }

    // Noon of a local calendar day, for expiry and effective-date checks.
    static std::time_t localTime(int y, int m, int d)
    {
        std::tm tm{};
        tm.tm_year = y - 1900;
        tm.tm_mon = m - 1;
        tm.tm_mday = d;
        tm.tm_hour = 12;
        tm.tm_isdst = -1;
        return std::mktime(&tm);
    }

    // Personalises the card from the (possibly edited) profile and configures the kernel.
    emv::Kernel &build()
    {
        card = std::make_unique<emvsim::SimCard>(profile, pki());
        device = std::make_unique<SimCardDevice>(*card);
        kernel = std::make_unique<emv::Kernel>(*device, dir.path().toStdString());
        configured = kernel->configure();
        kernel->callbacks().message = [this](const std::string &text, int) {
            messages << QString::fromStdString(text);
            return answerQuestions;
        };
        kernel->randomPercent = [] { return 99; };
        kernel->setAmount(100);
        return *kernel;
    }

    // Upper-case hex of every C-APDU the card received, in order.
    QStringList commands() const
    {
        QStringList out;
        for (const auto &e : card->log())
            out << QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(e.command.data()),
                                                  qsizetype(e.command.size()))
                                           .toHex()
                                           .toUpper());
        return out;
    }
    // Commands whose hex starts with `prefix`.
    QStringList commandsStartingWith(const char *prefix) const
    {
        QStringList out;
        for (const QString &c : commands())
            if (c.startsWith(QLatin1StringView(prefix)))
                out << c;
        return out;
    }
    // The whole exchange, one "C-APDU -> R-APDU" line each (shown when a check fails).
    QByteArray transcript() const
    {
        QByteArray out;
        for (const auto &e : card->log()) {
            out += QByteArray(reinterpret_cast<const char *>(e.command.data()),
                              qsizetype(e.command.size()))
                       .toHex()
                       .toUpper();
            out += " -> ";
            out += QByteArray(reinterpret_cast<const char *>(e.response.data()),
                              qsizetype(e.response.size()))
                       .toHex()
                       .toUpper();
            out += '\n';
        }
        return out;
    }
    QByteArray value(std::uint32_t tag) const
    {
        const auto v = kernel->store().get(tag);
        return QByteArray(reinterpret_cast<const char *>(v.data()), qsizetype(v.size()))
            .toHex()
            .toUpper();
    }

    QTemporaryDir dir;
    emvsim::CardProfile profile;
    std::unique_ptr<emvsim::SimCard> card;
    std::unique_ptr<SimCardDevice> device;
    std::unique_ptr<emv::Kernel> kernel;
    int configured = -1;
    int answerQuestions = 1;
    QStringList messages;
};
