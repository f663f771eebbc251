// The one query cache, with the freshness and retry rules of each shared key.
import { QueryClient, type QueryKey } from '@tanstack/react-query';
import { ApiError } from './client';

export function createQueryClient(): QueryClient {
  const qc = new QueryClient({
    defaultOptions: { queries: { refetchOnWindowFocus: false } },
  });
  const rules: [QueryKey, Record<string, unknown>][] = [
    [['me'], { staleTime: 60_000, retry: false }],
    [['auth-config'], { staleTime: 60_000, retry: false }],
    [['registration-open'], { staleTime: 300_000, retry: false }],
    [['conversations'], { staleTime: 15_000 }],
    [['conversation'], { staleTime: 15_000 }],
    [['members'], { staleTime: 15_000 }],
    [['messages'], { staleTime: Infinity }],
    [['agents'], { staleTime: 10_000 }],
    [['agent'], { staleTime: 10_000 }],
    [['tasks'], { staleTime: 15_000 }],
    [['task'], { staleTime: 10_000 }],
    [['task-artifacts'], { staleTime: 10_000 }],
    [['goals'], { staleTime: 15_000 }],
    [['approvals'], { staleTime: 10_000 }],
    [['needs-you'], { refetchInterval: 5_000 }],
    [['analytics'], { staleTime: 15_000 }],
    [['notifications'], { staleTime: 15_000 }],
    [['invites'], { staleTime: 15_000 }],
    [['workspace-members'], { staleTime: 15_000 }],
    [
      ['blocks'],
      {
        staleTime: 60_000,
        retry: (count: number, err: unknown) =>
          !(err instanceof ApiError && err.status === 404) && count < 2,
      },
    ],
    [['files'], { refetchOnWindowFocus: true }],
    [['linked-bots'], { staleTime: 5_000, refetchInterval: 10_000, retry: false }],
    [['bot-sources'], { staleTime: 0, retry: false }],
  ];
  for (const [key, opts] of rules) qc.setQueryDefaults(key, opts);
  return qc;
}

export const queryClient = createQueryClient();
