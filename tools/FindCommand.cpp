// telvara-book find: the contacts whose any field holds the words.
