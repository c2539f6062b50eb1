-- A small offline dictionary for tests. Each group of rows sets up one lookup rule; the comment
-- above it says which. The columns have no declared types, so ids may be text, as in files made
-- by other tools.
CREATE TABLE dictionary (id, english, type, transcript, uzbek, countable);

-- A plain noun of the A1 list.
INSERT INTO dictionary VALUES (100, 'apple', 'noun', '/ˈæpl/', 'olma', '[C]');

-- Stored only in capitals: found through lower(english); an entry "english" gets no base form.
INSERT INTO dictionary VALUES (101, 'English', 'adj', '/ˈɪŋɡlɪʃ/', 'inglizcha', NULL);
INSERT INTO dictionary VALUES (102, 'English', 'noun', '/ˈɪŋɡlɪʃ/', 'ingliz tili', '[U]');

-- Base forms reached through suffix rules: studies, running, stopped, bigger, happily.
-- "studie" and "hap" are later candidates of studies and happily: they must never win over
-- study and happy. No headword exists for runn, runne, stopp, stoppe, bigg, bigge or studi.
INSERT INTO dictionary VALUES (110, 'study', 'verb', '/ˈstʌdi/', 'o‘qimoq', NULL);
INSERT INTO dictionary VALUES (111, 'study', 'noun', '/ˈstʌdi/', 'tadqiqot', '[C]');
INSERT INTO dictionary VALUES (112, 'studie', 'noun', NULL, 'noto‘g‘ri nomzod', '[C]');
INSERT INTO dictionary VALUES (113, 'run', 'verb', '/rʌn/', 'yugurmoq', NULL);
INSERT INTO dictionary VALUES (114, 'stop', 'verb', '/stɒp/', 'to‘xtamoq', NULL);
INSERT INTO dictionary VALUES (115, 'happy', 'adj', '/ˈhæpi/', 'baxtli', NULL);
INSERT INTO dictionary VALUES (116, 'hap', 'noun', NULL, 'noto‘g‘ri nomzod', '[C]');

-- A type in capitals names the adjective.
INSERT INTO dictionary VALUES (117, 'big', 'ADJ', '/bɪɡ/', 'katta', NULL);

-- Stems under three letters make no candidates: "bed" must not find "be". "is" and "was" reach
-- "be" only through the irregular forms table (and "was" through its verb forms too).
INSERT INTO dictionary VALUES (120, 'i', 'pron', '/aɪ/', 'men', NULL);
INSERT INTO dictionary VALUES (121, 'be', 'verb', '/biː/', 'bo‘lmoq', NULL);

-- Irregular verbs: went and gone lead to go, lain to lie; lay is a headword of its own.
-- go's first row has no transcription and its second a blank one: the third row's /ɡəʊ/ is the
-- first transcription (a British one).
INSERT INTO dictionary VALUES (130, 'go', 'verb', NULL, 'bormoq', NULL);
INSERT INTO dictionary VALUES (131, 'go', 'verb', '   ', 'ketmoq', NULL);
INSERT INTO dictionary VALUES (132, 'go', 'noun', '/ɡəʊ/', 'urinish', '[C]');
INSERT INTO dictionary VALUES (133, 'lie', 'verb', '/laɪ/', 'yotmoq', NULL);
INSERT INTO dictionary VALUES (134, 'lie', 'noun', '/laɪ/', 'yolg‘on', '[C]');
INSERT INTO dictionary VALUES (135, 'lay', 'verb', '/leɪ/', 'qo‘ymoq', NULL);

-- found is the past of find, glossed as that form (topdi), and a verb of its own (asos solmoq):
-- founded is a form of the verb alone.
INSERT INTO dictionary VALUES (136, 'found', 'verb', '/faʊnd/', 'topdi', NULL);
INSERT INTO dictionary VALUES (137, 'found', 'verb', '/faʊnd/', 'asos solmoq', NULL);

-- Glosses that give no sense: a transcription between slashes (also with spaces around it), a
-- blank gloss and a NULL one. A one-character "/" is kept: it is too short to be wrapped.
INSERT INTO dictionary VALUES (140, 'water', 'noun', '/ˈwɔːtə/', '/ˈwɔːtə/', NULL);
INSERT INTO dictionary VALUES (141, 'water', 'noun', NULL, '   ', '[U]');
INSERT INTO dictionary VALUES (142, 'water', 'noun', NULL, NULL, '[U]');
INSERT INTO dictionary VALUES (143, 'water', 'noun', '/ˈwɔːtə/', 'suv', '[U]');
INSERT INTO dictionary VALUES (144, 'water', 'verb', '/ˈwɔːtə/', 'sug‘ormoq', NULL);
INSERT INTO dictionary VALUES (145, 'slash', 'noun', '/slæʃ/', ' /slæʃ/ ', '[C]');
INSERT INTO dictionary VALUES (146, 'slash', 'noun', '/slæʃ/', '/', '[C]');
INSERT INTO dictionary VALUES (147, 'slash', 'noun', '/slæʃ/', 'qiya chiziq', '[C]');

-- Types: two parts of speech (the first names the sense), an empty first piece, the plural
-- noun, an empty and a NULL type. /fɑːst/ holds markers of both accents.
INSERT INTO dictionary VALUES (150, 'fast', 'adj, adv', '/fɑːst/', 'tez', NULL);
INSERT INTO dictionary VALUES (151, 'fast', ' , adv', '/fɑːst/', 'tezlik bilan', NULL);
INSERT INTO dictionary VALUES (152, 'fast', 'verb', '/fɑːst/', 'ro‘za tutmoq', NULL);
INSERT INTO dictionary VALUES (153, 'jeans', 'pl noun', '/dʒiːnz/', 'jinsi shim', '[U]');
INSERT INTO dictionary VALUES (154, 'hello', '', '/həˈləʊ/', 'salom', NULL);
INSERT INTO dictionary VALUES (155, 'hello', NULL, '/həˈləʊ/', 'assalomu alaykum', NULL);

-- Two noun senses and a verb: only the first noun sense takes examples. The third noun row
-- repeats the first gloss with spaces around it: it is still a sense of its own, but the
-- meaning gloss names "kitob" once ("kitob, daftar").
INSERT INTO dictionary VALUES (160, 'book', 'noun', '/bʊk/', 'kitob', '[C]');
INSERT INTO dictionary VALUES (161, 'book', 'noun', '/bʊk/', 'daftar', '[C]');
INSERT INTO dictionary VALUES (162, 'book', 'verb', '/bʊk/', 'band qilmoq', NULL);
INSERT INTO dictionary VALUES (163, 'book', 'noun', '/bʊk/', ' kitob ', '[C]');

-- Three rows for an entry that already holds community senses ("Uy" repeats the first gloss in
-- other letter case, "kulba" does not).
INSERT INTO dictionary VALUES (170, 'house', 'noun', '/haʊs/', 'uy', '[C]');
INSERT INTO dictionary VALUES (171, 'house', 'noun', '/haʊs/', 'bino', '[C]');
INSERT INTO dictionary VALUES (172, 'house', 'verb', '/haʊz/', 'joylashtirmoq', NULL);

-- False bases: "better" makes the candidate "bet", whose rows are verbs and a noun, and a
-- comparative comes only from an adjective or adverb; "better" is none of bet's forms. Three
-- senses would be enough to keep the translate endpoint from being asked.
INSERT INTO dictionary VALUES (190, 'bet', 'verb', '/bet/', 'garov o‘ynamoq', NULL);
INSERT INTO dictionary VALUES (191, 'bet', 'noun', '/bet/', 'garov', '[C]');
INSERT INTO dictionary VALUES (192, 'bet', 'verb', '/bet/', 'pul tikmoq', NULL);

-- A blank countability mark reads as none.
INSERT INTO dictionary VALUES (180, 'cheese', 'noun', '/tʃiːz/', 'pishloq', '   ');

-- Ids stored as text: ordered as numbers, "9" comes before "10" (as text it would not, and the
-- "10" row is also stored first).
INSERT INTO dictionary VALUES ('10', 'order', 'verb', '/ˈɔːdə/', 'buyurtma bermoq', NULL);
INSERT INTO dictionary VALUES ('9', 'order', 'noun', '/ˈɔːdə/', 'buyurtma', '[C]');

-- A headword with 30 rows, stored last id first: a query returns ids 201 to 224, glosses
-- "to‘plam 1" to "to‘plam 24".
INSERT INTO dictionary
  WITH RECURSIVE n(k) AS (SELECT 30 UNION ALL SELECT k - 1 FROM n WHERE k > 1)
  SELECT 200 + k, 'set', 'noun', '/set/', 'to‘plam ' || k, '[C]' FROM n;

-- Key length: an 80-character headword (160 bytes) is looked up, an 81-character one is not.
INSERT INTO dictionary VALUES (300, replace(printf('%80s', ''), ' ', 'é'), 'noun', NULL, 'uzun kalit', '[C]');
INSERT INTO dictionary VALUES (301, replace(printf('%81s', ''), ' ', 'a'), 'noun', NULL, 'juda uzun kalit', '[C]');

-- Loanwords stored without their marks are found written with them (naïve, café, encyclopædia);
-- a headword with marks is a word of its own and wins over the one without (résumé, resume).
INSERT INTO dictionary VALUES (310, 'naive', 'adj', '/naɪˈiːv/', 'sodda', NULL);
INSERT INTO dictionary VALUES (311, 'cafe', 'noun', '/ˈkæfeɪ/', 'kafe', '[C]');
INSERT INTO dictionary VALUES (312, 'encyclopaedia', 'noun', NULL, 'qomus', '[C]');
INSERT INTO dictionary VALUES (313, 'resume', 'verb', '/rɪˈzjuːm/', 'davom ettirmoq', NULL);
INSERT INTO dictionary VALUES (314, 'résumé', 'noun', '/ˈrezjuːmeɪ/', 'rezyume', '[C]');

-- A word in -est or -eth that nothing else answers: the superlative of a longer adjective
-- (pleasantest, openest: open's adjective, not its verb), else a verb of older English (knowest,
-- maketh, crieth, stoppeth). A headword of its own is never read so: earnest is no form of earn.
INSERT INTO dictionary VALUES (320, 'pleasant', 'adj', NULL, 'yoqimli', NULL);
INSERT INTO dictionary VALUES (321, 'open', 'verb', NULL, 'ochmoq', NULL);
INSERT INTO dictionary VALUES (322, 'open', 'adj', NULL, 'ochiq', NULL);
INSERT INTO dictionary VALUES (323, 'know', 'verb', NULL, 'bilmoq', NULL);
INSERT INTO dictionary VALUES (324, 'make', 'verb', NULL, 'yasamoq', NULL);
INSERT INTO dictionary VALUES (325, 'cry', 'verb', NULL, 'yig‘lamoq', NULL);
INSERT INTO dictionary VALUES (326, 'earn', 'verb', NULL, 'ishlab topmoq', NULL);
INSERT INTO dictionary VALUES (327, 'earnest', 'adj', NULL, 'jiddiy', NULL);

-- A word in -ish or -ness that nothing else answers says somewhat of an adjective, or being so
-- (greyish, reddish, whitish, lameness), never of a noun (boyish).
INSERT INTO dictionary VALUES (330, 'grey', 'adj', NULL, 'kulrang', NULL);
INSERT INTO dictionary VALUES (331, 'red', 'adj', NULL, 'qizil', NULL);
INSERT INTO dictionary VALUES (332, 'white', 'adj', NULL, 'oq', NULL);
INSERT INTO dictionary VALUES (333, 'boy', 'noun', NULL, 'o‘g‘il bola', '[C]');
INSERT INTO dictionary VALUES (334, 'lame', 'adj', NULL, 'cho‘loq', NULL);

-- A hyphenated word that is one word closed up answers as that word (to-day: today, not day),
-- unless a prefix makes another word of it closed (re-cover is no recover).
INSERT INTO dictionary VALUES (335, 'today', 'adv', NULL, 'bugun', NULL);
INSERT INTO dictionary VALUES (336, 'day', 'noun', NULL, 'kun', '[C]');
INSERT INTO dictionary VALUES (337, 'cover', 'verb', NULL, 'yopmoq', NULL);
INSERT INTO dictionary VALUES (338, 'recover', 'verb', NULL, 'tuzalmoq', NULL);
-- Co- is no such prefix (co-operate is cooperate, not operate); after one that is, a last part
-- that is no word leaves the closed word to answer (post-mortem: postmortem).
INSERT INTO dictionary VALUES (351, 'operate', 'verb', NULL, 'ishlatmoq', NULL);
INSERT INTO dictionary VALUES (352, 'cooperate', 'verb', NULL, 'hamkorlik qilmoq', NULL);
INSERT INTO dictionary VALUES (353, 'postmortem', 'noun', NULL, 'murdani yorib tekshirish', '[C]');
-- A last part that makes adjectives of other words answers as its combining form (sugar-free:
-- -free, not free of charge), unless the whole closed up is a word (carefree); after a prefix
-- that keeps its hyphen it is the word alone (re-free).
INSERT INTO dictionary VALUES (354, 'free', 'adj', NULL, 'bepul', NULL);
INSERT INTO dictionary VALUES (355, '-free', 'adj', NULL, '-siz', NULL);
INSERT INTO dictionary VALUES (356, 'carefree', 'adj', NULL, 'beg‘am', NULL);

-- After a prefix that makes a word its opposite or its wrong, only the word closed up answers
-- (anti-social: antisocial), never the last word alone (anti-clockwise is no clockwise, ill health
-- no health).
INSERT INTO dictionary VALUES (348, 'social', 'adj', NULL, 'ijtimoiy', NULL);
INSERT INTO dictionary VALUES (349, 'antisocial', 'adj', NULL, 'odamovi', NULL);
INSERT INTO dictionary VALUES (350, 'clockwise', 'adv', NULL, 'soat mili yo‘nalishida', NULL);
INSERT INTO dictionary VALUES (368, 'health', 'noun', NULL, 'sog‘liq', '[U]');

-- A numeral's plural counts (thousands), an ordinal's is a fraction (thirds), never uchinchi.
INSERT INTO dictionary VALUES (345, 'third', 'num', NULL, 'uchinchi', NULL);
INSERT INTO dictionary VALUES (346, 'third', 'noun', NULL, 'uchdan bir', '[C]');
INSERT INTO dictionary VALUES (347, 'thousand', 'num', NULL, 'ming', NULL);

-- A word that lost its first letters to an apostrophe is found without it, as running text cuts
-- it ('tis, 'em).
INSERT INTO dictionary VALUES (340, '''tis', 'pron', NULL, 'bu -dir', NULL);

-- Headwords that differ only in letter case are two words: a form of them is the word's before
-- the name's (turkeys are kurka). A pronoun's row is the last a plural takes (mines are kon, not
-- meniki).
INSERT INTO dictionary VALUES (360, 'Turkey', 'noun', NULL, 'Turkiya', NULL);
INSERT INTO dictionary VALUES (361, 'turkey', 'noun', NULL, 'kurka', '[C]');
INSERT INTO dictionary VALUES (364, 'mine', 'pron', NULL, 'meniki', NULL);
INSERT INTO dictionary VALUES (365, 'mine', 'noun', NULL, 'kon', '[C]');
INSERT INTO dictionary VALUES (366, 'one', 'num', NULL, 'bir', NULL);
INSERT INTO dictionary VALUES (367, 'one', 'pron', NULL, 'biri', NULL);

-- A row without a headword matches no key.
INSERT INTO dictionary VALUES (999, NULL, 'noun', NULL, 'egasiz', '[C]');
