#pragma once

#include "LocalCipher.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>

// The program's shared session store: identity values, what the server sent at
// Init and login, the reader's identity, the trade in progress and the last
// result. Read and written on the GUI thread; the reader workers write clisn and
// txdtm while the GUI thread waits for their result.
class ZVManager : public QObject
{
    Q_OBJECT

public:
    // Computes the fixed values (OS version, device id, base addresses, the
    // settings cipher key, file locations) from the deployment settings. Called
    // once the deployment file is loaded, before the main window exists.
    static void initFixedValues();

    // Fixed identity and addresses.
    inline static QString appVersion = QStringLiteral("2.5.4");
    inline static QString buildTag = QStringLiteral("build1501081540");
    inline static QString osName;
    inline static QString osVersion;
    inline static QString appName = QStringLiteral("zv");
    inline static QString phoneModel = QStringLiteral("None");
    inline static QString udid;
    inline static QString appId = QStringLiteral("0000");
    inline static QString dataFormat = QStringLiteral("01");
    inline static QString contact = QStringLiteral("0");
    inline static QString signatureImage = QStringLiteral("0");
    inline static QString apiBaseUrl;
    inline static QString openApiBaseUrl;
    inline static QString signImageBaseUrl;
    inline static QDate minFirmwareDate = QDate(2014, 9, 20);
    inline static QString userIniPath;
    inline static QString tempDir;
    inline static LocalCipher localCipher;

    // Values from the server.
    inline static QByteArray sessionKey;
    inline static int onlineTimeout = 0;
    inline static int offlineTimeout = 0;
    inline static int reversalRetries = 0;
    inline static qint64 serverTimeOffset = 0;
    inline static bool initDone = false;
    inline static QString noticeText;
    inline static QString userAccount;
    inline static QString password;
    inline static QString userId;
    inline static QString opUid;
    inline static QString merchantName;
    inline static QString merchantShortName;
    inline static bool loggedIn = false;
    inline static bool keyUpdateNeeded = false;

    // Reader identity and connection.
    inline static QString terminalId;
    inline static QString psamId;
    inline static QString tck;
    inline static QByteArray tckBytes;
    inline static bool serialReader = false;
    inline static QString serialPortName;
    inline static bool miraConnected = true;

    // Trade in progress.
    inline static int tradeType = 0;
    inline static bool tradeBusy = false;
    inline static QString txamt;
    inline static QString displayAmount;
    inline static QString txdtm;
    inline static QString clisn;
    inline static QString trackData;
    inline static QString cardPin;
    inline static QString macHex;
    inline static bool chipCard = false;
    inline static QString iccData;
    inline static QString cardSeqNum;
    inline static QString iccNoticeData;
    inline static QString inCardCd;
    inline static QString phoneNum;
    inline static QString orderNo;
    inline static QString callbackUrl;

    // Results and selections.
    inline static QString syssn;
    inline static QString origDtm;
    inline static QString origClisn;
    inline static QString origBusicd;
    inline static QString issuerBank;
    inline static QString shownCardNo;
    inline static QString tradeName;
    inline static QString errorText;
    inline static QString rawTradeReply;
    inline static QString balanceTrackData;
    inline static QString balanceTxamt;
    inline static QString resendContact;

    // Interface state.
    inline static int currentTab = 0;
    inline static bool resultFromQuery = false;
    inline static bool debugMode = false;
    inline static int signWithPad = 1;
    inline static bool tradeListDirty = true;
    inline static bool accountDirty = true;
    inline static bool hotPostDirty = true;
    inline static bool nineSquareDirty = true;
    inline static bool tradeListFirstLoad = true;
    inline static bool webReloadWanted = false;
    inline static QString webPageUrl;

    // Settings-file key names.
    static constexpr QLatin1StringView KeyAccount{"6d@#53hzjfhop"};
    static constexpr QLatin1StringView KeyPassword{"xh((95gvrzxoy"};
    static constexpr QLatin1StringView KeyRemember{"4g$%nb1151376"};
    static constexpr QLatin1StringView KeyTerminalId{"5k%%cyh59evd0"};
    static constexpr QLatin1StringView KeyPsamId{"7q#@22r26aeo7"};
    static constexpr QLatin1StringView KeyCheckKey{"ch*^128dynve8"};
    static constexpr QLatin1StringView KeyKeyVersion{"cg*^5fxuicqhr"};
    static constexpr QLatin1StringView KeyFirmwareReportSuffix{"3d%%yxl72luq6"};
    static constexpr QLatin1StringView KeySignInput{"hg%&9a2roba1r"};
    static constexpr QLatin1StringView KeyCalibration[4] = {
        QLatin1StringView("uj(*0dw35ir69"), QLatin1StringView("az#!1oj2gacd0"),
        QLatin1StringView("cr&^3qh1530x4"), QLatin1StringView("3e@$4trq98nnq")};

    // Helpers.
    static QString nowText();
    static QDateTime serverNow();
    static QString centsToYuan(const QString &text);
    static bool isMobileNumber(const QString &text);
    // A server serial number usable as a file name: letters, digits, '-', '_'.
    static bool isPlainName(const QString &syssn);
    // The signature picture saved for a trade in the temporary folder; empty
    // when syssn is no plain name.
    static QString signaturePicturePath(const QString &syssn);
    static QString monthNumber(const QString &abbreviation);
    static bool isOlderThanMinFirmware(const QDate &date);
    // The build date in a reader's version text ("Sep 19 2014 ...": month
    // abbreviation, day, year). The reader pads a one-digit day with a second
    // blank ("Oct  5 2014"), so runs of blanks separate one field. False when
    // the text has fewer than three fields; date is invalid when they do not
    // make a date (an unknown month, say).
    static bool firmwareBuildDate(const QString &version, QDate *date);
    static bool openWithShell(const QString &path);
    static QString windowsVersionName(int version);
    static QString deviceId();
    // The device id rule over hardware addresses listed in the system's order.
    static QString deviceIdFrom(const QStringList &hardwareAddresses);
    static void makeSessionKey();
    static bool settingsFileExists();
    static QString readSetting(const QString &key);
    static bool writeSetting(const QString &key, const QString &value);
};
