-- Kitchen screens: one ticket per order and station, its lines with when each was done, and the
-- numbered changes the screens follow (a screen that lost its connection asks for those after
-- the last one it saw). station_id 0 is the single kitchen printer of the settings.
CREATE TABLE IF NOT EXISTS t_pos_kitchen_ticket (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  order_no TEXT NOT NULL,
  station_id INTEGER NOT NULL DEFAULT 0,
  station TEXT NOT NULL DEFAULT '',
  table_name TEXT NOT NULL DEFAULT '',
  lines TEXT NOT NULL,
  queued_at INTEGER NOT NULL,
  bumped_at INTEGER
);
CREATE UNIQUE INDEX IF NOT EXISTS uk_kitchen_ticket ON t_pos_kitchen_ticket(order_no, station_id);
CREATE INDEX IF NOT EXISTS idx_kitchen_ticket_open ON t_pos_kitchen_ticket(station_id, bumped_at);
CREATE TABLE IF NOT EXISTS t_pos_kitchen_event (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  station_id INTEGER NOT NULL,
  ticket_id INTEGER NOT NULL,
  data TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_kitchen_event_station ON t_pos_kitchen_event(station_id, id);
-- Where each station's tickets go ("print", "screen" or "both"); a station without a row has both.
CREATE TABLE IF NOT EXISTS t_pos_kitchen_output (
  station_id INTEGER PRIMARY KEY,
  output TEXT NOT NULL
);
