// "Sentorix.mail" and "Sentorix.mail.tmp" as hand-made or damaged files may hold them: read by
// the monitor and by the mailer, then made into a message as the mailer does, and composed.
#include "fuzz/FuzzSupport.h"

#include "common/FixedText.h"
#include "common/MailHandoff.h"
#include "core/store/MailSettingsStore.h"
#include "mailer/smtp/MailMessage.h"

using namespace sentorix;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    const std::string& folder = fuzz::scratchFolder();
    // The same bytes go into both settings files, so whichever file a reader opens, it sees this
    // input.
    fuzz::writeScratchFile(kMailSettingsFile, data, size);
    fuzz::writeScratchFile(kTestMailSettingsFile, data, size);

    MailSettingsStore store;
    loadMailSettings(store, folder);
    (void)store.get();

    // Each pass reads the settings as the mailer does, once for an ordinary run and once for a
    // test run; a file that reader refuses ends only that pass.
    for (bool testRun : {false, true}) {
        MailSettings settings{};
        const auto log = [](const std::string&) {};
        if (!readMailSettings(folder, testRun, settings, log))
            continue;
        terminateMailTexts(settings);
        MailMessage message;
        // Every stored text field fills some part of the message, whatever that part is for: the
        // server name becomes the subject and the password the body. This way each field's bytes
        // pass through composeMessage and recipientText.
        message.sender.address = std::string(fieldText(settings.authUserName));
        message.mainRecipient.address = std::string(fieldText(settings.toAddress));
        message.toList.push_back({"", std::string(fieldText(settings.ccAddress))});
        message.bccList.push_back({"", std::string(fieldText(settings.bccAddress))});
        message.subject = std::string(fieldText(settings.smtpServer));
        BodyPart part;
        part.contentType = "text/plain";
        part.charset = "iso-8859-1";
        part.text = std::string(fieldText(settings.authPassword));
        message.bodyParts.push_back(part);
        std::string text;
        composeMessage(message, text, 1);
        (void)recipientText(message);
    }
    return 0;
}
