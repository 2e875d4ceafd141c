-- A library database as the first schema version left it: the "v1" tables, a contentless
-- full-text table, two items with segments (one text with diacritics).
CREATE TABLE schema_migrations (identifier TEXT NOT NULL PRIMARY KEY);
INSERT INTO schema_migrations VALUES ('v1');
CREATE TABLE meta (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL
);
CREATE TABLE media_item (
    id TEXT PRIMARY KEY,
    kind TEXT NOT NULL CHECK (kind IN ('recording','import','dictation')),
    created_at DOUBLE NOT NULL,
    title TEXT,
    audio_rel_path TEXT NOT NULL,
    audio_size_bytes INTEGER NOT NULL DEFAULT 0,
    duration_ms INTEGER NOT NULL DEFAULT 0,
    multichannel INTEGER NOT NULL DEFAULT 0,
    original_filename TEXT,
    note_rel_path TEXT
);
CREATE INDEX idx_media_item_kind_created ON media_item(kind, created_at DESC);
CREATE UNIQUE INDEX idx_media_item_audio_rel_path ON media_item(audio_rel_path);
CREATE TABLE transcript (
    media_item_id TEXT PRIMARY KEY REFERENCES media_item(id) ON DELETE CASCADE,
    model TEXT NOT NULL,
    language TEXT NOT NULL,
    duration_ms INTEGER NOT NULL DEFAULT 0,
    created_at DOUBLE NOT NULL,
    plain_text TEXT NOT NULL DEFAULT '',
    transcription_duration_seconds DOUBLE
);
CREATE TABLE segment (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    media_item_id TEXT NOT NULL REFERENCES media_item(id) ON DELETE CASCADE,
    seq INTEGER NOT NULL,
    start_ms INTEGER NOT NULL,
    end_ms INTEGER NOT NULL,
    text TEXT NOT NULL,
    speaker INTEGER,
    sentiment TEXT,
    channel INTEGER
);
CREATE INDEX idx_segment_media_seq ON segment(media_item_id, seq);
CREATE TABLE analysis (
    media_item_id TEXT PRIMARY KEY REFERENCES media_item(id) ON DELETE CASCADE,
    type TEXT,
    summary TEXT NOT NULL,
    topics_json TEXT NOT NULL DEFAULT '[]',
    action_items_json TEXT NOT NULL DEFAULT '[]',
    markdown TEXT,
    created_at DOUBLE NOT NULL
);
CREATE TABLE pending_job (
    media_item_id TEXT PRIMARY KEY REFERENCES media_item(id) ON DELETE CASCADE,
    cloud_job_id TEXT NOT NULL,
    started_at DOUBLE NOT NULL,
    language TEXT NOT NULL DEFAULT 'auto'
);
CREATE VIRTUAL TABLE segment_fts USING fts5(text, content='', tokenize='unicode61 remove_diacritics 2');

INSERT INTO media_item (id, kind, created_at, title, audio_rel_path, audio_size_bytes, duration_ms)
VALUES ('6f1c2a9e-0b7d-4c1e-9a55-1d2e3f405162', 'recording', 1700000000.5, 'Standup',
        'recordings/standup.m4a', 1234, 60000),
       ('0a7b3c4d-5e6f-4a8b-9c0d-1e2f3a4b5c6d', 'import', 1700000100.0, NULL,
        'imports/0A7B3C4D-5E6F-4A8B-9C0D-1E2F3A4B5C6D/talk.mp3', 99, 5000);
INSERT INTO transcript (media_item_id, model, language, duration_ms, created_at, plain_text)
VALUES ('6f1c2a9e-0b7d-4c1e-9a55-1d2e3f405162', 'base', 'de', 60000, 1700000200.0, 'Grüße aus Köln Zweiter Satz');
INSERT INTO segment (media_item_id, seq, start_ms, end_ms, text)
VALUES ('6f1c2a9e-0b7d-4c1e-9a55-1d2e3f405162', 0, 0, 1500, 'Grüße aus Köln'),
       ('6f1c2a9e-0b7d-4c1e-9a55-1d2e3f405162', 1, 1500, 3000, 'Zweiter Satz');
INSERT INTO segment_fts (rowid, text) SELECT id, text FROM segment;
INSERT INTO meta (key, value) VALUES ('note', 'kept');
