// The document record's texts and stored credentials, and the table's slots and claims.
#include "DataTestHelpers.h"

#include "common/FixedText.h"
#include "core/store/DocumentRecord.h"
#include "core/store/DocumentTable.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace sentorix;
using namespace sentorix::test;

namespace
{

// kindText and statusText map each known code to its label; any code past the last label, negative
// ones included, reads as "Unknown".
TEST(DocumentRecord, KindAndStatusTexts)
{
    const std::pair<int32_t, std::string_view> kinds[] = {
        {0, "Web Page"},   {1, "Web File"}, {2, "FTP File"},
        {3, "Local File"}, {4, "Unknown"},  {-1, "Unknown"},
    };
    for (const auto& [value, text] : kinds)
        EXPECT_EQ(kindText(value), text) << value;

    const std::pair<int32_t, std::string_view> statuses[] = {
        {0, "Checked"},
        {1, "Retrieving..."},
        {2, "** Changed"},
        {3, "** Unable to retrieve"},
        {4, "Waiting to retrieve..."},
        {5, "Ready"},
        {6, "Unknown"},
        {-7, "Unknown"},
    };
    for (const auto& [value, text] : statuses)
        EXPECT_EQ(statusText(value), text) << value;
}

// Every byte of a stored field that is not the count or one of the n characters is filler.
void expectFiller(const char (&field)[512], std::size_t n)
{
    // Byte 0 holds the count and characters sit at bytes 1 + 4k for k below n. For n = 3, bytes 1,
    // 5 and 9 are skipped, and every other byte from 1 to 511 must be printable, from 32 to 125.
    for (std::size_t i = 1; i < sizeof field; ++i) {
        if ((i - 1) % 4 == 0 && (i - 1) / 4 < n)
            continue;
        const auto byte = static_cast<unsigned char>(field[i]);
        ASSERT_TRUE(byte >= 32 && byte <= 125) << "byte " << i << " is " << int(byte);
    }
}

// With empty values the stored form is a zero count plus 511 filler bytes, and unscrambling wipes
// the whole field back to zeros rather than leaving the filler.
TEST(Credentials, EmptyValueIsCountZeroAndFiller)
{
    DocumentRecord record = makeAccountRecord("Doc", "", "");
    scrambleCredentials(record);
    EXPECT_EQ(record.userName[0], 0);
    EXPECT_EQ(record.password[0], 0);
    expectFiller(record.userName, 0);
    expectFiller(record.password, 0);

    unscrambleCredentials(record);
    EXPECT_EQ(std::string(record.userName, sizeof record.userName), std::string(512, '\0'));
    EXPECT_EQ(std::string(record.password, sizeof record.password), std::string(512, '\0'));
}

// Characters are stored last first, four bytes apart. For "abc", 'c' lands at byte 1, 'b' at 5 and
// 'a' at 9. For the nine-character password, 'd' lands at 1 and 'p' at 1 + 4 * 8 = 33.
TEST(Credentials, StoredFormReversesCharactersIntoEveryFourthByte)
{
    DocumentRecord record = makeAccountRecord("Doc", "abc", "p@ss:w/rd");
    scrambleCredentials(record);
    EXPECT_EQ(record.userName[0], 3);
    EXPECT_EQ(record.userName[1], 'c');
    EXPECT_EQ(record.userName[5], 'b');
    EXPECT_EQ(record.userName[9], 'a');
    expectFiller(record.userName, 3);
    EXPECT_EQ(record.password[0], 9);
    EXPECT_EQ(record.password[1], 'd');
    EXPECT_EQ(record.password[33], 'p');
    expectFiller(record.password, 9);

    unscrambleCredentials(record);
    EXPECT_EQ(fieldText(record.userName), "abc");
    EXPECT_EQ(fieldText(record.password), "p@ss:w/rd");
}

// 127 characters is the longest value credentialsFit accepts. The first character sits at 1 + 4 *
// 126 = 505, and the final 'L' sits at byte 1.
TEST(Credentials, LongestValueSurvivesWithItsFirstCharacterAtByte505)
{
    std::string user(127, 'u');
    user[0] = 'F';
    user[126] = 'L';
    DocumentRecord record = makeAccountRecord("Doc", user, user);
    ASSERT_TRUE(credentialsFit(record));
    scrambleCredentials(record);
    EXPECT_EQ(record.userName[0], 127);
    EXPECT_EQ(record.userName[1], 'L');
    EXPECT_EQ(record.userName[505], 'F');
    expectFiller(record.userName, 127);
    unscrambleCredentials(record);
    EXPECT_EQ(fieldText(record.userName), user);
    EXPECT_EQ(fieldText(record.password), user);
}

// The user name is 128 bytes. Keeping 127 would split é, whose two bytes sit at 127 and 128, so
// the cut falls back to 126. The plain 300-byte password is cut at 127.
TEST(Credentials, LongerValueIsCutAtACharacterBoundaryInsideTheField)
{
    // 126 ASCII bytes then é: 128 bytes, and the cut must not split é.
    const std::string user = std::string(126, 'a') + "\xC3\xA9";
    const std::string password(300, 'p');
    DocumentRecord record = makeAccountRecord("Doc", user, password);
    EXPECT_FALSE(credentialsFit(record));
    // A copy taken before scrambling lets the test show that truncation writes nothing into the
    // fields beside the credentials.
    const DocumentRecord before = record;

    scrambleCredentials(record);
    EXPECT_EQ(record.userName[0], 126);
    EXPECT_EQ(record.password[0], 127);
    // The neighbouring fields are untouched.
    EXPECT_EQ(fieldText(record.displayName), fieldText(before.displayName));
    EXPECT_EQ(std::string(record.lastCheck, 512), std::string(before.lastCheck, 512));

    unscrambleCredentials(record);
    EXPECT_EQ(fieldText(record.userName), std::string(126, 'a'));
    EXPECT_EQ(fieldText(record.password), std::string(127, 'p'));
}

// Whatever the count byte holds, unscrambling reads only inside the 512-byte field. Counts 0x80
// and 0xFF act as negative and give an empty text. 0x7F reads all 127 positions. 0x02 reads byte 5
// ('b') and then byte 1 ('a'), giving "ba".
TEST(Credentials, GarbageCountsNeverReadOutsideTheField)
{
    struct Case {
        unsigned char count;
        std::string expected;
    };
    // Field bytes 1 + 4j hold 'a' + j % 26 so that a result shows what was read.
    std::string all127;
    for (int j = 126; j >= 0; --j)
        all127 += static_cast<char>('a' + j % 26);
    const Case cases[] = {
        {0x00, ""},     {0x80, ""}, // -128
        {0xFF, ""},                 // -1
        {0x7F, all127}, {0x02, "ba"},
    };
    for (const Case& c : cases) {
        DocumentRecord record{};
        // Filling with 'Z' makes any byte read from outside the 1 + 4j positions show up in the
        // result.
        std::memset(record.userName, 'Z', sizeof record.userName);
        record.userName[0] = static_cast<char>(c.count);
        for (int j = 0; j < 127; ++j)
            record.userName[1 + 4 * j] = static_cast<char>('a' + j % 26);
        unscrambleCredentials(record);
        EXPECT_EQ(fieldText(record.userName), c.expected) << int(c.count);
        // After unscrambling, the last byte of the field is always a terminator, even with the
        // largest count.
        EXPECT_EQ(record.userName[511], '\0');
    }
}

// The stored bytes are 'd', 'c', NUL, 'a' at bytes 1, 5, 9 and 13 with a count of 4. Reading from
// byte 1 stops at the NUL, so only "cd" survives and the 'a' beyond it is dropped.
TEST(Credentials, StoredNulEndsTheText)
{
    DocumentRecord record{};
    record.password[0] = 4;
    record.password[1] = 'd';
    record.password[5] = 'c';
    record.password[9] = '\0';
    record.password[13] = 'a';
    unscrambleCredentials(record);
    EXPECT_EQ(fieldText(record.password), "cd");
    // Everything after the two recovered characters is zeroed, so none of the stored form remains.
    EXPECT_EQ(std::string(record.password + 2, 510), std::string(510, '\0'));
}

// A slot counts as used once put gives it a named record. findFreeSlot returns the lowest free
// index, or -1 when every slot is used. clear returns a slot to an all-zero record.
TEST(DocumentTable, SlotsAreFreeUntilNamedAndTakenInIndexOrder)
{
    DocumentTable table(4);
    ASSERT_TRUE(table.allocated());
    EXPECT_EQ(table.capacity(), 4);
    EXPECT_EQ(table.findFreeSlot(), 0);

    table.put(0, makeRecord("A"));
    table.put(2, makeRecord("C", "http://c/", DocumentStatus::Changed));
    EXPECT_TRUE(table.isUsed(0));
    EXPECT_FALSE(table.isUsed(1));
    EXPECT_EQ(table.findFreeSlot(), 1);
    EXPECT_EQ(table.displayName(2), "C");
    EXPECT_EQ(table.status(2), DocumentStatus::Changed);
    EXPECT_EQ(recordBytes(table.get(2)),
              recordBytes(makeRecord("C", "http://c/", DocumentStatus::Changed)));

    table.put(1, makeRecord("B"));
    table.put(3, makeRecord("D"));
    EXPECT_EQ(table.findFreeSlot(), -1);
    table.clear(1);
    EXPECT_FALSE(table.isUsed(1));
    EXPECT_EQ(recordBytes(table.get(1)), recordBytes(DocumentRecord{}));
    EXPECT_EQ(table.findFreeSlot(), 1);

    // setLastCheck and setLastCount change only those members of a slot already holding a record.
    table.setLastCheck(0, "2011/05/07 [09:03:00]");
    table.setLastCount(0, 42);
    EXPECT_EQ(fieldText(table.get(0).lastCheck), "2011/05/07 [09:03:00]");
    EXPECT_EQ(table.get(0).lastCount, 42);
}

// A slot keeps of each text only what its field holds, yet gives back the record byte for byte:
// a record that fills every byte, one whose texts hold bytes after their terminator and after
// runs of zeros (as a file may), and one of short texts. A later time of check shorter than
// the one it replaces leaves nothing of it behind.
TEST(DocumentTable, RecordsComeBackByteForByte)
{
    std::vector<DocumentRecord> records;
    {
        DocumentRecord full;
        // Filling each byte with 1 + i % 251 leaves no zero anywhere, so no text has a terminator
        // and every byte must be stored exactly.
        auto* bytes = reinterpret_cast<unsigned char*>(&full);
        for (std::size_t i = 0; i < sizeof full; ++i)
            bytes[i] = static_cast<unsigned char>(1 + i % 251);
        records.push_back(full);
    }
    {
        DocumentRecord gaps = makeRecord("gaps", "http://g/", DocumentStatus::Unavailable);
        // Bytes after each text's terminator, and after long runs of zeros, must come back from
        // the table unchanged.
        for (char* field : {gaps.location, gaps.displayName, gaps.userName, gaps.password,
                            gaps.lastCheck, gaps.countString, gaps.middleStart, gaps.middleEnd}) {
            field[20] = 'x';
            field[200] = 'y';
            field[511] = 'z';
        }
        // middleStart is written at index 1023, so it is wider than the other text fields and its
        // far end is checked separately.
        gaps.middleStart[1023] = 'w';
        gaps.lastCount = -5;
        gaps.countMode = 1;
        gaps.middleMode = 1;
        gaps.useAccount = 1;
        records.push_back(gaps);
    }
    records.push_back(makeRecord("short"));

    DocumentTable table(static_cast<int>(records.size()));
    for (std::size_t i = 0; i < records.size(); ++i) {
        table.put(static_cast<int>(i), records[i]);
        EXPECT_EQ(recordBytes(table.get(static_cast<int>(i))), recordBytes(records[i])) << i;
    }

    // The full record's lastCheck had nonzero bytes throughout. The shorter new time must
    // zero-fill the rest, as setFieldText does for the expected record.
    table.setLastCheck(0, "2011/05/07 [09:03:00]");
    DocumentRecord expected = records[0];
    setFieldText(expected.lastCheck, "2011/05/07 [09:03:00]");
    EXPECT_EQ(recordBytes(table.get(0)), recordBytes(expected));
}

// Slots live in blocks allocated as records arrive: slots on both sides of a block's edge and
// the last slot of a table whose size is not a multiple of the block keep their own records,
// and the slots of a block never written read as free whatever is asked of them.
TEST(DocumentTable, SlotsOfEveryBlockHoldTheirOwnRecords)
{
    constexpr int kBlock = DocumentTable::kBlockSlots;
    // 3 * kBlock + 5 slots span four blocks, the last of them only partly.
    DocumentTable table(3 * kBlock + 5);
    ASSERT_TRUE(table.allocated());
    const int last = table.capacity() - 1;
    // These indexes sit on both sides of the first block edge plus the very last slot, leaving
    // slot 0 and the whole third block unwritten.
    for (int index : {kBlock - 1, kBlock, last})
        table.put(index, makeRecord("R" + std::to_string(index)));
    for (int index : {kBlock - 1, kBlock, last}) {
        EXPECT_TRUE(table.isUsed(index));
        EXPECT_EQ(table.displayName(index), "R" + std::to_string(index));
    }
    EXPECT_EQ(table.findFreeSlot(), 0);

    // Writes to a slot in a block never allocated are ignored. Reads give a free slot, status
    // Checked and an all-zero record, and claim refuses it.
    const int untouched = 2 * kBlock + 3; // in a block nothing was put into
    table.setStatus(untouched, DocumentStatus::Waiting);
    table.setLastCheck(untouched, "2011/05/07 [09:03:00]");
    table.clear(untouched);
    EXPECT_FALSE(table.claim(untouched));
    EXPECT_FALSE(table.isUsed(untouched));
    EXPECT_EQ(table.status(untouched), DocumentStatus::Checked);
    EXPECT_EQ(recordBytes(table.get(untouched)), recordBytes(DocumentRecord{}));

    // Claiming moves Waiting to Retrieving for that slot only; the neighbour across the block edge
    // keeps Checked.
    table.setStatus(kBlock, DocumentStatus::Waiting);
    EXPECT_TRUE(table.claim(kBlock));
    EXPECT_EQ(table.status(kBlock), DocumentStatus::Retrieving);
    EXPECT_EQ(table.status(kBlock - 1), DocumentStatus::Checked);
}

TEST(DocumentTable, IndexesOutsideTheTableAreHarmless)
{
    DocumentTable table(2);
    // Out-of-range indexes, negative ones included, are ignored by every writer. Readers answer as
    // for a free, zeroed slot, and nothing leaks into slot 0.
    for (int index : {-1, 2, 1000}) {
        table.put(index, makeRecord("X"));
        table.setStatus(index, DocumentStatus::Waiting);
        table.setLastCheck(index, "t");
        EXPECT_FALSE(table.isUsed(index));
        EXPECT_FALSE(table.claim(index));
        EXPECT_EQ(table.displayName(index), "");
        EXPECT_EQ(recordBytes(table.get(index)), recordBytes(DocumentRecord{}));
    }
    EXPECT_EQ(table.findFreeSlot(), 0);
}

TEST(DocumentTable, OnlyAWaitingDocumentCanBeClaimed)
{
    const std::pair<DocumentStatus, bool> cases[] = {
        {DocumentStatus::Checked, false}, {DocumentStatus::Retrieving, false},
        {DocumentStatus::Changed, false}, {DocumentStatus::Unavailable, false},
        {DocumentStatus::Waiting, true},  {DocumentStatus::Ready, false},
    };
    DocumentTable table(1);
    for (const auto& [status, claimable] : cases) {
        // put overwrites slot 0 on each pass, so each status is tried on a fresh record. A refused
        // claim leaves the status as it was.
        table.put(0, makeRecord("A", "http://a/", status));
        EXPECT_EQ(table.claim(0), claimable) << static_cast<int>(status);
        EXPECT_EQ(table.status(0), claimable ? DocumentStatus::Retrieving : status);
    }
}

TEST(DocumentTable, RacingWorkersClaimEachDocumentOnce)
{
    // Six threads each try all 500 slots in the same order. Claim must test for Waiting and set
    // Retrieving as one step, or two workers could take the same slot.
    constexpr int kSlots = 500;
    constexpr int kWorkers = 6;
    DocumentTable table(kSlots);
    for (int i = 0; i < kSlots; ++i)
        table.put(i, makeRecord("D" + std::to_string(i), "http://a/", DocumentStatus::Waiting));

    // Each slot gets its own atomic counter, so counting claims adds no race of its own.
    std::vector<std::atomic<int>> claims(kSlots);
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w) {
        workers.emplace_back([&] {
            for (int i = 0; i < kSlots; ++i) {
                if (table.claim(i)) {
                    claims[static_cast<std::size_t>(i)].fetch_add(1);
                    const DocumentRecord copy = table.get(i); // reads beside the status writes
                    // The worker writes the record's own display name as the time of check, so
                    // writes go to the slot while other threads are still claiming around it.
                    table.setLastCheck(i, copy.displayName);
                    // Marking the slot Checked leaves it unclaimable for workers that reach it
                    // later.
                    table.setStatus(i, DocumentStatus::Checked);
                }
            }
        });
    }
    for (auto& worker : workers)
        worker.join();
    for (int i = 0; i < kSlots; ++i) {
        // Exactly one claim per slot shows that no slot was taken twice or skipped.
        EXPECT_EQ(claims[static_cast<std::size_t>(i)].load(), 1) << i;
        EXPECT_EQ(table.status(i), DocumentStatus::Checked);
    }
}

} // namespace
