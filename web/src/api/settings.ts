import { get, put } from './client';

export type Settings = Record<string, string>;
export const getSettings = () => get<Settings>('settings');
export const putSettings = (values: Settings) => put<Settings>('settings', values);
