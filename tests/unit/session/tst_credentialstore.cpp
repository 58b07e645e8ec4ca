/*
 * Drives CredentialStore's asynchronous read, write and delete through to their answers. Each
 * helper starts an operation whose callback fills an Answer, then runs the event loop until the
 * answer is done or 10 seconds pass. The store-backed tests skip where no credential store is
 * expected. Setting MIRA2_EXPECT_NO_STORE to a non-empty value flips which tests run, so such a
 * machine checks instead that operations report failure.
 */
#include "CredentialStore.h"

#include <QSignalSpy>
#include <QTest>

namespace {
// Runs one store operation to its answer.
struct Answer
{
    // Set only by the callback, so a timeout leaves it false.
    bool done = false;
    bool ok = false;
    QString password;
};
} // namespace

class TestCredentialStore : public QObject
{
    Q_OBJECT

private:
    CredentialStore m_store{QStringLiteral("MIRA2-test")};
    bool m_expectStore = qEnvironmentVariableIsEmpty("MIRA2_EXPECT_NO_STORE");

    Answer read(const QString &account)
    {
        Answer a;
        m_store.readPassword(account, this, [&a](bool ok, const QString &password) {
            a = {true, ok, password};
        });
        // QTRY macros return on failure, which needs a void function, hence the lambda called at
        // once. On timeout the failure is logged and the unfinished Answer is returned.
        [&] { QTRY_VERIFY_WITH_TIMEOUT(a.done, 10000); }();
        return a;
    }

    Answer write(const QString &account, const QString &password)
    {
        Answer a;
        m_store.writePassword(account, password, this, [&a](bool ok) { a = {true, ok, {}}; });
        [&] { QTRY_VERIFY_WITH_TIMEOUT(a.done, 10000); }();
        return a;
    }

    Answer remove(const QString &account)
    {
        Answer a;
        m_store.deletePassword(account, this, [&a](bool ok) { a = {true, ok, {}}; });
        [&] { QTRY_VERIFY_WITH_TIMEOUT(a.done, 10000); }();
        return a;
    }

private slots:
    void roundTrip()
    {
        if (!m_expectStore)
            QSKIP("runs where a credential store exists");
        QVERIFY(write(QStringLiteral("13800138000"), QStringLiteral("密码 pass")).ok);
        // A second account is written so the reads below prove the two entries are kept apart.
        QVERIFY(write(QStringLiteral("13900139000"), QStringLiteral("other")).ok);
        const Answer a = read(QStringLiteral("13800138000"));
        QVERIFY(a.ok);
        QCOMPARE(a.password, QStringLiteral("密码 pass"));
        QCOMPARE(read(QStringLiteral("13900139000")).password, QStringLiteral("other"));
    }

    void deletedOrMissingReadsNothing()
    {
        if (!m_expectStore)
            QSKIP("runs where a credential store exists");
        QVERIFY(write(QStringLiteral("13700137000"), QStringLiteral("x")).ok);
        QVERIFY(remove(QStringLiteral("13700137000")).ok);
        const Answer a = read(QStringLiteral("13700137000"));
        QVERIFY(!a.ok);
        QVERIFY(a.password.isEmpty());
        // Deleting an account that was never stored still reports success.
        QVERIFY(remove(QStringLiteral("never-stored")).ok);
    }

    void noStoreReportsFailure()
    {
        if (m_expectStore)
            QSKIP("runs where no credential store exists");
        QVERIFY(!write(QStringLiteral("13800138000"), QStringLiteral("secret")).ok);
        QVERIFY(!read(QStringLiteral("13800138000")).ok);
    }

    void callbackDroppedWithContext()
    {
        bool called = false;
        auto *context = new QObject;
        m_store.readPassword(QStringLiteral("13800138000"), context,
                             [&called](bool, const QString &) { called = true; });
        // Deleting the context before the answer arrives must drop the callback; the 500 ms wait
        // gives a late answer time to show up.
        delete context;
        QTest::qWait(500);
        QVERIFY(!called);
    }
};

QTEST_GUILESS_MAIN(TestCredentialStore)
#include "tst_credentialstore.moc"
